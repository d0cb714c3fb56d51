// SPDX-License-Identifier: MIT
#include "control_port.h"

#include <vector>

#include "control_channel.h"

namespace zel::sim {

// Serves control commands from one thread, which owns the client connection and sleeps until a
// socket is ready. Start opens the wake socket, then the listener, then starts the thread; Stop
// reverses this through stopping_ and the wake socket. Serve cuts received bytes into lines and
// answers them in order through SendAll.
ControlPort::ControlPort(VirtualBoard& board, std::string host, uint16_t port)
    : board_(board), host_(std::move(host)), port_(port) {}

ControlPort::~ControlPort() { Stop(); }

bool ControlPort::Start(std::string& error) {
  wake_ = sockets::OpenWakeSocket();
  if (wake_ == sockets::kNoSocket) {
    error = "no socket could be made";
    return false;
  }
  listener_ = sockets::Listen(host_, port_, error);
  if (listener_ == sockets::kNoSocket) {
    sockets::Close(wake_);
    return false;
  }
  thread_ = std::thread(&ControlPort::Serve, this);
  return true;
}

void ControlPort::Stop() {
  if (thread_.joinable()) {
    // The flag is set before the wake-up so that the woken thread sees it. The join must come
    // before the sockets are closed, because the thread still waits on them.
    stopping_.store(true);
    sockets::Notify(wake_);
    thread_.join();
  }
  sockets::Close(listener_);
  sockets::Close(wake_);
}

std::string ControlPort::Address() const {
  // A colon in the host means an IPv6 address, which needs brackets to set off the port: "::1"
  // with 4000 gives "[::1]:4000".
  const bool bracketed = host_.find(':') != std::string::npos;
  return (bracketed ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

bool ControlPort::SendAll(sockets::Socket client, const std::string& reply) {
  size_t sent = 0;
  while (sent < reply.size() && !stopping_.load()) {
    const ptrdiff_t count =
        sockets::Send(client, reinterpret_cast<const uint8_t*>(reply.data()) + sent, reply.size() - sent);
    if (count < 0) return false;
    sent += static_cast<size_t>(count);
    if (count == 0) {
      // The client takes nothing more for now. Watching the wake socket too lets Stop end the wait
      // on a client that never reads.
      sockets::Watch watches[2] = {{.socket = wake_, .read = true}, {.socket = client, .write = true}};
      sockets::WaitForAny(watches, 2, std::nullopt);
    }
  }
  return sent == reply.size();
}

void ControlPort::Serve() {
  sockets::Socket client = sockets::kNoSocket;
  ControlLineSplitter splitter;
  std::vector<ControlLine> lines;
  while (!stopping_.load()) {
    // Client and listener share one slot, so a second client is not accepted while the first is
    // connected.
    sockets::Watch watches[2] = {{.socket = wake_, .read = true},
                                 {.socket = client != sockets::kNoSocket ? client : listener_, .read = true}};
    sockets::WaitForAny(watches, 2, std::nullopt);
    if (watches[0].readable) sockets::Drain(wake_);
    if (!watches[1].readable) continue;
    if (client == sockets::kNoSocket) {
      client = sockets::Accept(listener_);
      splitter.Reset();
      continue;
    }
    char chunk[4096];
    const ptrdiff_t got = sockets::Receive(client, reinterpret_cast<uint8_t*>(chunk), sizeof chunk);
    if (got < 0) {
      sockets::Close(client);
      continue;
    }
    // Feed appends, so lines answered in the last round must go first or their commands would run
    // again.
    lines.clear();
    splitter.Feed(chunk, static_cast<size_t>(got), lines);
    for (const ControlLine& line : lines) {
      // A reply not sent whole drops its client: nothing it reads later could be told apart.
      if (!SendAll(client, ReplyTo(board_, line) + "\n")) {
        sockets::Close(client);
        break;
      }
    }
  }
  sockets::Close(client);
}

}  // namespace zel::sim
