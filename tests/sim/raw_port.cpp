// SPDX-License-Identifier: MIT
#include "raw_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "wire_format.h"

namespace zel::sim::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever". A deadline that has
// passed, or has less than a millisecond left, gives 0 and so a poll that returns at once.
int MillisecondsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Header, body, ETX: the frame is made at its full length and filled in place.
template <size_t HeaderSize>
std::vector<uint8_t> Framed(const uint8_t (&header)[HeaderSize], const std::vector<uint8_t>& body) {
  // The inner copy returns the position just after the header, which is where the body goes. A
  // request with a 2-byte payload takes 6 + 2 + 1 = 9 bytes.
  std::vector<uint8_t> frame(HeaderSize + body.size() + 1);
  std::copy(body.begin(), body.end(), std::copy(std::begin(header), std::end(header), frame.begin()));
  frame.back() = wire::kEtx;
  return frame;
}

}  // namespace

std::vector<uint8_t> RequestFrame(uint8_t command, uint16_t sequence, const std::vector<uint8_t>& payload) {
  // Sequence and length go high byte first: 0x0102 is sent as 01 02. The length counts the payload
  // alone, without header or ETX, and must fit 16 bits.
  const uint8_t header[] = {wire::kStx,
                            command,
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            static_cast<uint8_t>(payload.size() >> 8),
                            static_cast<uint8_t>(payload.size())};
  return Framed(header, payload);
}

std::vector<uint8_t> ResponseFrame(uint8_t command, uint16_t sequence, uint8_t status,
                                   const std::vector<uint8_t>& body) {
  // The status byte pushes the length to offsets 5 and 6, where ReadFrame looks for it.
  const uint8_t header[] = {wire::kStx,
                            command,
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            status,
                            static_cast<uint8_t>(body.size() >> 8),
                            static_cast<uint8_t>(body.size())};
  return Framed(header, body);
}

RawPort::RawPort(const std::string& path) {
  // O_NOCTTY keeps the line from becoming the test's controlling terminal. The loops below rely on
  // O_NONBLOCK: a line that isn't ready must give EAGAIN so that they can watch their deadline.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  termios settings{};
  tcgetattr(fd_, &settings);
  // Without raw mode the terminal would hold input until a line end, echo it and treat bytes such
  // as 0x03 as control characters.
  cfmakeraw(&settings);
  tcsetattr(fd_, TCSANOW, &settings);
  // As the library does when it opens a port: what an earlier client left unread is dropped.
  tcflush(fd_, TCIOFLUSH);
}

void RawPort::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close harmless. The destructor calls it again after a test's own Close, when
  // the number may already belong to another descriptor.
  fd_ = -1;
}

void RawPort::Write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  const auto end = Clock::now() + kDeadline;
  while (fd_ >= 0 && done < bytes.size() && Clock::now() < end) {
    const ssize_t written = write(fd_, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      // The line is full: wait for room, but only for what is left of the one deadline shared by
      // all partial writes.
      pollfd fd{fd_, POLLOUT, 0};
      poll(&fd, 1, MillisecondsLeft(end));
    } else if (!(written < 0 && errno == EINTR)) {
      return;
    }
  }
}

// Reads before it looks at the clock, so bytes already waiting are returned even when the deadline
// is zero or past.
std::vector<uint8_t> RawPort::Read(size_t count, std::chrono::milliseconds deadline) {
  std::vector<uint8_t> bytes(count);
  size_t done = 0;
  const auto end = Clock::now() + deadline;
  while (fd_ >= 0 && done < count) {
    const ssize_t got = read(fd_, bytes.data() + done, count - done);
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Zero is tested first because errno means something only after a failed read. End of file and
    // errors other than EAGAIN end the wait early, keeping what came so far.
    if (got == 0 || errno != EAGAIN || Clock::now() >= end) break;
    pollfd fd{fd_, POLLIN, 0};
    // Poll can also wake for a hang-up alone. Without POLLIN there is nothing to read, and going
    // on would spin.
    if (poll(&fd, 1, MillisecondsLeft(end)) <= 0 || (fd.revents & POLLIN) == 0) break;
  }
  bytes.resize(done);
  return bytes;
}

std::vector<uint8_t> RawPort::ReadFrame(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  std::vector<uint8_t> frame = Read(wire::kResponseHeaderSize, deadline);
  if (frame.size() < wire::kResponseHeaderSize) return {};
  // The length covers the body only, so one more byte is needed for ETX: a 3-byte body leaves 4
  // bytes to read.
  const size_t rest = wire::LoadBigEndian16(&frame[5]) + 1u;
  // Header and tail share one deadline. The remainder may be negative, which Read treats as "take
  // only what is there".
  const auto tail = Read(rest, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
  if (tail.size() < rest) return {};
  frame.insert(frame.end(), tail.begin(), tail.end());
  return frame;
}

std::vector<uint8_t> RawPort::Exchange(uint8_t command, uint16_t sequence,
                                       const std::vector<uint8_t>& payload) {
  // The next frame is returned whatever request it belongs to, so callers compare the sequence
  // too.
  Write(RequestFrame(command, sequence, payload));
  return ReadFrame();
}

bool RawPort::WaitForHangUp(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (fd_ >= 0) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, MillisecondsLeft(end)) <= 0) return false;
    if (fd.revents & (POLLHUP | POLLERR)) return true;
    // Bytes still in the line are read and dropped, or poll would keep reporting them instead of
    // waiting for the hang-up.
    uint8_t byte;
    const ssize_t got = read(fd_, &byte, 1);
    if (got == 0 || (got < 0 && errno == EIO)) return true;
  }
  return false;
}

bool RawPort::WaitReadable(std::chrono::milliseconds deadline) {
  pollfd fd{fd_, POLLIN, 0};
  // A hang-up without data gives false, since only POLLIN counts.
  return fd_ >= 0 && poll(&fd, 1, static_cast<int>(deadline.count())) > 0 && (fd.revents & POLLIN);
}

}  // namespace zel::sim::test
