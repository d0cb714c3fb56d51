// SPDX-License-Identifier: MIT
// The board's time-ordered output queue. Each item (an answer with its noise and trailing bytes,
// or a snapshot) is written whole before the next one starts, so frames never interleave; items
// come due in time order, and in the order they were added when due together. A late answer
// therefore never holds back the answers to later requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace zel::sim {

class OutputSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  struct Item {
    std::vector<uint8_t> bytes;
    std::chrono::microseconds byteGap{0};  // above 0: one byte per write, this far apart
    bool snapshot = false;
  };

  void Add(Clock::time_point due, Item item);

  // The bytes that may be written now: the rest of the item being written (one byte of a split
  // one once its gap has passed), or of the next due item. Empty when nothing is due.
  std::span<const uint8_t> Writable(Clock::time_point now);
  // `count` bytes of what Writable returned were written.
  void Consumed(size_t count, Clock::time_point now);

  // When Writable next returns bytes, if it is not now; nullopt when nothing waits.
  std::optional<Clock::time_point> NextDue() const;
  // True while a snapshot waits or is being written (the stream skips a snapshot then).
  bool HoldsSnapshot() const;
  // Drops the item being written and every item due by `now` (nobody is listening).
  void DropDue(Clock::time_point now);
  // Drops the snapshots that wait to be written (one being written is finished).
  void DropWaitingSnapshots();
  // Drops the rest of the item being written (its reader went away mid-frame).
  void DropActive() { active_.reset(); }
  void Clear();

 private:
  struct Active {
    Item item;
    size_t offset = 0;
    Clock::time_point nextByteAt;
  };
  std::multimap<Clock::time_point, Item> queue_;
  std::optional<Active> active_;
};

}  // namespace zel::sim
