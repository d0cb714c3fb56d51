// SPDX-License-Identifier: MIT
// The control commands of zelsim (control_channel.h) over a TCP connection, on every platform: on
// Windows, where there are no FIFOs, this is the board's control channel. One client at a time
// connects, writes command lines and reads one reply line for each, in order; further clients wait
// in the listen queue until it leaves. Loopback by default: anyone who reaches the port can script
// the board.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "socket_server.h"
#include "virtual_board.h"

namespace zel::sim {

class ControlPort {
 public:
  ControlPort(VirtualBoard& board, std::string host, uint16_t port);
  ~ControlPort();
  ControlPort(const ControlPort&) = delete;
  ControlPort& operator=(const ControlPort&) = delete;

  // Listens and starts serving. False, with the reason in `error`, when it cannot listen.
  bool Start(std::string& error);
  void Stop();
  // HOST:PORT as a client connects to it (the port bound when 0 was asked for).
  std::string Address() const;

 private:
  void Serve();
  // Sends the whole reply unless the client leaves or the channel stops.
  bool SendAll(sockets::Socket client, const std::string& reply);

  VirtualBoard& board_;
  std::string host_;
  uint16_t port_;
  sockets::Socket listener_ = sockets::kNoSocket;
  sockets::Socket wake_ = sockets::kNoSocket;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zel::sim
