// SPDX-License-Identifier: MIT
// The board's line as a TCP port carrying the raw bytes of the serial line, as the library's
// socket://HOST:PORT location reaches it. One client at a time holds the line, as with the
// documented ser2net set-up: a newcomer while one is connected is turned away (accepted, told
// "Port already in use" and closed at once; the library then fails its open with 2, and zelctl
// and the Python package say "in use"). Before turning one away the board reads what the holder
// sent, so a client that closed and at once connects again is served.
#include <string>

#include "board_line.h"
#include "socket_server.h"

namespace zel::sim {
namespace {

using Clock = BoardLine::Clock;

class TcpLine final : public BoardLine {
 public:
  explicit TcpLine(const BoardFace& face)
      : host_(face.host), port_(face.port), wake_(sockets::OpenWakeSocket()) {}
  ~TcpLine() override {
    Close();
    sockets::Close(wake_);
  }
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  bool Open(std::string& error) override {
    Close();
    if (wake_ == sockets::kNoSocket) {
      error = "no socket could be made";
      return false;
    }
    // The port first bound is asked for again, so that the board comes back where it was.
    listener_ = sockets::Listen(host_, port_, error);
    sockets::Drain(wake_);
    return listener_ != sockets::kNoSocket;
  }

  void Close() override {
    sockets::Close(client_);
    sockets::Close(listener_);
    newcomerWaits_ = false;
  }

  std::string Location() const override {
    const bool bracketed = host_.find(':') != std::string::npos;  // an IPv6 address
    return "socket://" + (bracketed ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  }

  bool HeldAtStart() const override { return false; }
  bool Held() const override { return client_ != sockets::kNoSocket; }

  bool Wait(std::optional<Clock::time_point> until, bool wantWrite, bool /*held*/) override {
    if (client_ != sockets::kNoSocket && newcomerWaits_) {
      // The holder's bytes were read since the newcomer came and it is still there.
      TurnAway(sockets::Accept(listener_));
      newcomerWaits_ = false;
    }
    sockets::Watch watches[3] = {{.socket = wake_, .read = true}, {}, {.socket = listener_, .read = true}};
    if (client_ != sockets::kNoSocket) {
      watches[1] = {.socket = client_, .read = true, .write = wantWrite};
    } else {
      watches[1] = {.socket = listener_, .read = true};
      watches[2] = {};
    }
    std::optional<std::chrono::milliseconds> timeout;
    if (until) {
      // Rounded up, so that a wait never ends just before its time and spins.
      const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
      timeout = std::chrono::ceil<std::chrono::milliseconds>(left);
    }
    sockets::WaitForAny(watches, 3, timeout);
    if (watches[0].readable) sockets::Drain(wake_);
    if (client_ == sockets::kNoSocket) {
      if (!watches[1].readable) return false;
      client_ = sockets::Accept(listener_);
      newcomerWaits_ = false;
      return client_ != sockets::kNoSocket;  // the first bytes may have come with the connection
    }
    // A newcomer: the holder is read first, since it may have left just before.
    newcomerWaits_ = watches[2].readable;
    return watches[1].readable || newcomerWaits_;
  }

  size_t Read(uint8_t* buffer, size_t capacity) override {
    if (client_ == sockets::kNoSocket) return 0;
    const ptrdiff_t count = sockets::Receive(client_, buffer, capacity);
    if (count < 0) sockets::Close(client_);  // the client left
    return count > 0 ? static_cast<size_t>(count) : 0;
  }

  ptrdiff_t Write(const uint8_t* bytes, size_t length) override {
    if (client_ == sockets::kNoSocket) return -1;
    const ptrdiff_t count = sockets::Send(client_, bytes, length);
    if (count < 0) sockets::Close(client_);
    return count;
  }

  void Wake() override { sockets::Notify(wake_); }

 private:
  // Tells a newcomer the line is taken, in the words of ser2net's accepter (what zelctl and the
  // Python package look for after a failed open), and closes it. What it sent so far is read
  // first, so that the close ends the stream rather than resetting it, which could lose the line.
  static void TurnAway(sockets::Socket newcomer) {
    if (newcomer == sockets::kNoSocket) return;
    static constexpr char kInUse[] = "Port already in use\r\n";
    sockets::Send(newcomer, reinterpret_cast<const uint8_t*>(kInUse), sizeof kInUse - 1);
    uint8_t unread[256];
    for (int reads = 0; reads < 16 && sockets::Receive(newcomer, unread, sizeof unread) > 0; ++reads) {
    }
    sockets::Close(newcomer);
  }

  std::string host_;
  uint16_t port_;
  sockets::Socket wake_;  // lives as long as the line, so that Wake works at any time
  sockets::Socket listener_ = sockets::kNoSocket;
  sockets::Socket client_ = sockets::kNoSocket;
  bool newcomerWaits_ = false;
};

}  // namespace

std::unique_ptr<BoardLine> MakeTcpLine(const BoardFace& face) { return std::make_unique<TcpLine>(face); }

}  // namespace zel::sim
