// SPDX-License-Identifier: MIT
// The library's end of a virtual board's line, for tests that speak raw frames: the slave side
// of the pseudo-terminal, raw and non-blocking, with reads that wait up to a generous deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::sim::test {

// A request frame: STX, command, sequence, payload length, payload, ETX.
std::vector<uint8_t> RequestFrame(uint8_t command, uint16_t sequence,
                                  const std::vector<uint8_t>& payload = {});
// A response frame as the board should send it.
std::vector<uint8_t> ResponseFrame(uint8_t command, uint16_t sequence, uint8_t status,
                                   const std::vector<uint8_t>& body);

class RawPort {
 public:
  static constexpr std::chrono::milliseconds kDeadline{5000};  // only a hang runs into it

  explicit RawPort(const std::string& path);
  ~RawPort() { Close(); }
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  void Write(const std::vector<uint8_t>& bytes);
  // Exactly `count` bytes, or what came before the deadline.
  std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds deadline = kDeadline);
  // One response frame, found by its length field; empty on a timeout.
  std::vector<uint8_t> ReadFrame(std::chrono::milliseconds deadline = kDeadline);
  // Writes a request and reads the next frame.
  std::vector<uint8_t> Exchange(uint8_t command, uint16_t sequence, const std::vector<uint8_t>& payload = {});
  // True once the line reports a hang-up (the board went away).
  bool WaitForHangUp(std::chrono::milliseconds deadline = kDeadline);
  // Waits until bytes can be read, without reading them.
  bool WaitReadable(std::chrono::milliseconds deadline = kDeadline);

 private:
  int fd_ = -1;
};

}  // namespace zel::sim::test
