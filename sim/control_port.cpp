// SPDX-License-Identifier: MIT
#include "control_port.h"

#include <vector>

#include "control_channel.h"

namespace zel::sim {

ControlPort::ControlPort(VirtualBoard& board, std::string host, uint16_t port)
    : board_(board), host_(std::move(host)), port_(port) {}

ControlPort::~ControlPort() { Stop(); }

bool ControlPort::Start(std::string& error) {
  wake_ = net::OpenWakeSocket();
  if (wake_ == net::kNoSocket) {
    error = "no socket could be made";
    return false;
  }
  listener_ = net::Listen(host_, port_, error);
  if (listener_ == net::kNoSocket) {
    net::Close(wake_);
    return false;
  }
  thread_ = std::thread(&ControlPort::Serve, this);
  return true;
}

void ControlPort::Stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    net::Notify(wake_);
    thread_.join();
  }
  net::Close(listener_);
  net::Close(wake_);
}

std::string ControlPort::Address() const {
  const bool bracketed = host_.find(':') != std::string::npos;
  return (bracketed ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

bool ControlPort::SendAll(net::Socket client, const std::string& reply) {
  size_t sent = 0;
  while (sent < reply.size() && !stopping_.load()) {
    const ptrdiff_t count =
        net::Send(client, reinterpret_cast<const uint8_t*>(reply.data()) + sent, reply.size() - sent);
    if (count < 0) return false;
    sent += static_cast<size_t>(count);
    if (count == 0) {
      net::Watch watches[2] = {{.socket = wake_, .read = true}, {.socket = client, .write = true}};
      net::WaitForAny(watches, 2, std::nullopt);
    }
  }
  return sent == reply.size();
}

void ControlPort::Serve() {
  net::Socket client = net::kNoSocket;
  ControlLineSplitter splitter;
  std::vector<ControlLine> lines;
  while (!stopping_.load()) {
    net::Watch watches[2] = {{.socket = wake_, .read = true},
                             {.socket = client != net::kNoSocket ? client : listener_, .read = true}};
    net::WaitForAny(watches, 2, std::nullopt);
    if (watches[0].readable) net::Drain(wake_);
    if (!watches[1].readable) continue;
    if (client == net::kNoSocket) {
      client = net::Accept(listener_);
      splitter.Reset();
      continue;
    }
    char chunk[4096];
    const ptrdiff_t got = net::Receive(client, reinterpret_cast<uint8_t*>(chunk), sizeof chunk);
    if (got < 0) {
      net::Close(client);
      continue;
    }
    lines.clear();
    splitter.Feed(chunk, static_cast<size_t>(got), lines);
    for (const ControlLine& line : lines) {
      // A reply not sent whole drops its client: nothing it reads later could be told apart.
      if (!SendAll(client, ReplyTo(board_, line) + "\n")) {
        net::Close(client);
        break;
      }
    }
  }
  net::Close(client);
}

}  // namespace zel::sim
