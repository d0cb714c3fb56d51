// SPDX-License-Identifier: MIT
// A byte ring of fixed size for the capture's encoded blocks: the recorders append whole blocks at
// the head, the writer thread writes the oldest bytes from the tail and then releases them.
// Positions count every byte ever appended, so they only grow and never wrap. The caller
// serialises every call; the bytes between tail and head are the writer's to read without the
// lock, since an append only writes where the tail has released.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace zel {

class RecordRing {
 public:
  // Allocates all its room at once; Capacity() is 0 when that failed.
  explicit RecordRing(size_t capacity)
      : bytes_(new (std::nothrow) uint8_t[capacity]), capacity_(bytes_ != nullptr ? capacity : 0) {}

  size_t Capacity() const { return capacity_; }
  uint64_t Head() const { return head_; }
  uint64_t Tail() const { return tail_; }
  size_t Free() const { return capacity_ - static_cast<size_t>(head_ - tail_); }

  // Copies all `length` bytes in at the head; false, and nothing copied, when they do not fit.
  bool Append(const uint8_t* bytes, size_t length) {
    if (length > Free()) return false;
    const size_t at = static_cast<size_t>(head_ % capacity_);
    const size_t first = std::min(length, capacity_ - at);
    std::memcpy(bytes_.get() + at, bytes, first);
    std::memcpy(bytes_.get(), bytes + first, length - first);
    head_ += length;
    return true;
  }

  // The unbroken run of bytes from position `from` (tail <= from < until <= head) towards
  // `until`: all of them, or those up to the ring's end.
  const uint8_t* Run(uint64_t from, uint64_t until, size_t* length) const {
    const size_t at = static_cast<size_t>(from % capacity_);
    *length = static_cast<size_t>(std::min<uint64_t>(until - from, capacity_ - at));
    return bytes_.get() + at;
  }

  // The little-endian 32-bit value at `position` (tail <= position, position + 4 <= head), which
  // may run across the ring's end: a block's length field, read by the writer.
  uint32_t Load32(uint64_t position) const {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes_[static_cast<size_t>((position + i) % capacity_)];
    return value;
  }

  // Gives the bytes before position `upTo` back to the recorders.
  void Release(uint64_t upTo) { tail_ = upTo; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_;
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
};

}  // namespace zel
