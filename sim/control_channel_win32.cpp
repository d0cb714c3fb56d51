// SPDX-License-Identifier: MIT
// Windows has neither FIFOs nor the symbolic links zelsim keeps: its control channel is the TCP
// control port (control_port.h).
#include "control_channel.h"

namespace zel::sim {

bool PointLinkAt(const std::string& /*link*/, const std::string& /*target*/) { return false; }
void RemoveLink(const std::string& /*link*/) {}

ControlChannel::ControlChannel(VirtualBoard& board, std::string path, std::string link)
    : board_(board), commandPath_(std::move(path)), link_(std::move(link)) {}

ControlChannel::~ControlChannel() { Stop(); }

bool ControlChannel::Start(std::string& error) {
  error = "--control needs FIFOs, which Windows lacks: use --control-port [HOST:]PORT";
  return false;
}

void ControlChannel::Stop() {}

void ControlChannel::Serve() {}

}  // namespace zel::sim
