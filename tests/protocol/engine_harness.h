// SPDX-License-Identifier: MIT
// A FrameProtocol with the buffers of a real connection and a loop-back SendCallback that plays
// the board in the same thread: it Feeds the answer while the request is pending, so whole
// exchanges run without a port.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "frame_protocol.h"

namespace zel::test {

using Bytes = std::vector<uint8_t>;

// A response frame: STX, command, sequence, status, body length, body, ETX.
Bytes ResponseFrame(uint8_t command, uint16_t sequence, uint8_t status, const Bytes& body);
// An answer: the body is the result code followed by the data.
Bytes AnswerFrame(uint8_t command, uint16_t sequence, uint8_t resultCode, const Bytes& data = {},
                  uint8_t status = 0);
// A SNAPSHOT frame whose body byte j is fill(j).
Bytes SnapshotFrame(const std::function<uint8_t(size_t)>& fill, size_t size = wire::kSnapshotSize);
Bytes Concat(std::initializer_list<Bytes> pieces);

inline bool SameRecord(const ResponseRecord& a, const ResponseRecord& b) {
  return a.command == b.command && a.resultCode == b.resultCode && a.dataLength == b.dataLength &&
         a.sequence == b.sequence && a.deviceStatus == b.deviceStatus;
}

class Engine {
 public:
  struct Options {
    int32_t variant = 0;
    uint16_t transmitSize = 4096;
    bool notify = true;
  };
  Engine() : Engine(Options{}) {}
  explicit Engine(Options options);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Plays the board for each request frame: returns the bytes it answers with, fed in one chunk.
  std::function<Bytes(const Bytes& request)> board;
  // What the SendCallback returns; by default 1 exactly when an answer (not a snapshot) was
  // notified while the request was pending, as the connection's timed write does.
  std::function<int32_t(bool answered)> sendResult = [](bool answered) { return answered ? 1 : 0; };

  uint8_t Feed(const Bytes& bytes) { return zel::Feed(&fp, bytes.data(), bytes.size()); }
  uint16_t UsedBytes() const;

  FrameProtocol fp{};
  alignas(8) uint8_t snapshot0[wire::kSnapshotSize] = {};
  alignas(8) uint8_t snapshot1[wire::kSnapshotSize] = {};
  uint8_t transmit[4096] = {};
  uint8_t ring[8192] = {};
  std::vector<Bytes> sent;        // every frame handed to the SendCallback
  std::vector<uint8_t> notified;  // every command code notified

 private:
  static int32_t OnSend(void* owner, const uint8_t* frame, size_t length);
  static void OnNotify(void* owner, uint8_t command);
  bool answered_ = false;
};

}  // namespace zel::test
