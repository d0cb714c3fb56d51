// SPDX-License-Identifier: MIT
// The board's line as a TCP port carrying the raw bytes of the serial line, as the library's
// socket://HOST:PORT location reaches it. One client at a time holds the line: while one is
// connected the board takes no other, so a newcomer waits in the listen queue until the one before
// it leaves (a client that closes and at once connects again is served, not turned away).
#include <string>

#include "board_line.h"
#include "board_sockets.h"

namespace zel::sim {
namespace {

using Clock = BoardLine::Clock;

class TcpLine final : public BoardLine {
 public:
  explicit TcpLine(const BoardFace& face)
      : host_(face.host), port_(face.port), wake_(net::OpenWakeSocket()) {}
  ~TcpLine() override {
    Close();
    net::Close(wake_);
  }
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  bool Open(std::string& error) override {
    Close();
    if (wake_ == net::kNoSocket) {
      error = "no socket could be made";
      return false;
    }
    // The port first bound is asked for again, so that the board comes back where it was.
    listener_ = net::Listen(host_, port_, error);
    net::Drain(wake_);
    return listener_ != net::kNoSocket;
  }

  void Close() override {
    net::Close(client_);
    net::Close(listener_);
  }

  std::string Location() const override {
    const bool bracketed = host_.find(':') != std::string::npos;  // an IPv6 address
    return "socket://" + (bracketed ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  }

  bool HeldAtStart() const override { return false; }
  bool Held() const override { return client_ != net::kNoSocket; }

  bool Wait(std::optional<Clock::time_point> until, bool wantWrite, bool /*held*/) override {
    net::Watch watches[2] = {{.socket = wake_, .read = true}, {}};
    if (client_ != net::kNoSocket) {
      watches[1] = {.socket = client_, .read = true, .write = wantWrite};
    } else {
      watches[1] = {.socket = listener_, .read = true};
    }
    std::optional<std::chrono::milliseconds> timeout;
    if (until) {
      // Rounded up, so that a wait never ends just before its time and spins.
      const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
      timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
    }
    net::WaitForAny(watches, 2, timeout);
    if (watches[0].readable) net::Drain(wake_);
    if (client_ == net::kNoSocket) {
      if (!watches[1].readable) return false;
      client_ = net::Accept(listener_);
      return client_ != net::kNoSocket;  // the first bytes may have come with the connection
    }
    return watches[1].readable;
  }

  size_t Read(uint8_t* buffer, size_t capacity) override {
    if (client_ == net::kNoSocket) return 0;
    const ptrdiff_t count = net::Receive(client_, buffer, capacity);
    if (count < 0) net::Close(client_);  // the client left
    return count > 0 ? static_cast<size_t>(count) : 0;
  }

  ptrdiff_t Write(const uint8_t* bytes, size_t length) override {
    if (client_ == net::kNoSocket) return -1;
    const ptrdiff_t count = net::Send(client_, bytes, length);
    if (count < 0) net::Close(client_);
    return count;
  }

  void Wake() override { net::Notify(wake_); }

 private:
  std::string host_;
  uint16_t port_;
  net::Socket wake_;  // lives as long as the line, so that Wake works at any time
  net::Socket listener_ = net::kNoSocket;
  net::Socket client_ = net::kNoSocket;
};

}  // namespace

std::unique_ptr<BoardLine> MakeTcpLine(const BoardFace& face) { return std::make_unique<TcpLine>(face); }

}  // namespace zel::sim
