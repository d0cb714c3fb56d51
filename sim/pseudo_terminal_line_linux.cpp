// SPDX-License-Identifier: MIT
// The board's line as a pseudo-terminal: the board holds the master side, the library opens the
// slave. The slave counts as held while anyone has it open; the master then stops reporting a
// hang-up.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "board_line.h"
#include "pseudo_terminal.h"

namespace zel::sim {
namespace {

using Clock = BoardLine::Clock;

// While nobody holds the slave open and the slave's node cannot be watched for opens, the master
// is looked at again after this pause (or sooner when woken).
constexpr std::chrono::milliseconds kHangUpBackoff{10};
// What the master reports while nobody holds the slave.
constexpr short kLineGone = POLLHUP | POLLERR | POLLNVAL;

timespec TimeUntil(Clock::time_point when, Clock::time_point now) {
  const auto left = std::max(Clock::duration::zero(), when - now);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

class PseudoTerminalLine final : public BoardLine {
 public:
  PseudoTerminalLine() { wake_.Open(); }

  bool Open(std::string& error) override {
    if (wake_.ReadDescriptor() < 0 || !master_.Open()) {
      error = "no pseudo-terminal could be made";
      return false;
    }
    openWatch_.Watch(master_.SlavePath());  // without it, a short back-off stands in
    wake_.Drain();
    held_ = true;
    return true;
  }

  void Close() override {
    master_.Close();
    openWatch_.Close();
  }

  std::string Location() const override { return master_.SlavePath(); }
  bool HeldAtStart() const override { return true; }
  bool Held() const override { return held_; }

  bool Wait(std::optional<Clock::time_point> until, bool wantWrite, bool held) override {
    // The open watch is polled only while nobody holds the slave (a negative descriptor is
    // skipped).
    pollfd fds[3] = {{wake_.ReadDescriptor(), POLLIN, 0},
                     {held ? -1 : openWatch_.Descriptor(), POLLIN, 0},
                     {master_.Descriptor(), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
    const auto now = Clock::now();
    const timespec zero{};
    if (held) {
      const timespec timeout = until ? TimeUntil(*until, now) : timespec{};
      ppoll(fds, 3, until ? &timeout : nullptr, nullptr);
    } else {
      // The master reports a hang-up at once while nobody holds the slave: sleep until someone
      // opens it (or, without an open watch, for a short pause), then look at the master again.
      // Opens seen so far are cleared before the first look, so an open that came before it is
      // found by the look and one that comes after it ends the sleep.
      openWatch_.Drain();
      ppoll(fds + 2, 1, &zero, nullptr);
      if (fds[2].revents & kLineGone) {
        if (openWatch_.Descriptor() < 0)
          until = std::min(until.value_or(Clock::time_point::max()), now + kHangUpBackoff);
        const timespec timeout = until ? TimeUntil(*until, now) : timespec{};
        ppoll(fds, 2, until ? &timeout : nullptr, nullptr);
        ppoll(fds + 2, 1, &zero, nullptr);
      }
    }
    if (fds[0].revents & POLLIN) wake_.Drain();
    held_ = (fds[2].revents & kLineGone) == 0;
    return (fds[2].revents & POLLIN) != 0;
  }

  size_t Read(uint8_t* buffer, size_t capacity) override {
    for (;;) {
      const ssize_t count = read(master_.Descriptor(), buffer, capacity);
      if (count > 0) return static_cast<size_t>(count);
      if (!(count < 0 && errno == EINTR)) return 0;  // drained (EAGAIN), or nobody holds the slave (EIO)
    }
  }

  ptrdiff_t Write(const uint8_t* bytes, size_t length) override {
    for (;;) {
      const ssize_t written = write(master_.Descriptor(), bytes, length);
      if (written >= 0) return written;
      if (errno == EAGAIN) return 0;
      if (errno != EINTR) return -1;
    }
  }

  void Wake() override { wake_.Notify(); }

 private:
  WakePipe wake_;  // lives as long as the line, so that Wake works at any time
  PtyMaster master_;
  SlaveOpenWatch openWatch_;
  bool held_ = true;
};

}  // namespace

BoardFace DefaultBoardFace() { return BoardFace{}; }

std::unique_ptr<BoardLine> MakePseudoTerminalLine() { return std::make_unique<PseudoTerminalLine>(); }

}  // namespace zel::sim
