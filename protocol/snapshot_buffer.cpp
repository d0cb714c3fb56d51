// SPDX-License-Identifier: MIT
// Snapshot double buffer. The reader thread stores each snapshot into the buffer not marked
// latest and never waits; the application's thread copies from the latest ready buffer. Each
// buffer carries a generation counter (a seqlock): odd while the buffer is written. A reader whose
// copy overlapped a write sees the generation change and copies again, so it never returns a
// torn snapshot, even while snapshots arrive faster than it copies.
//
// The buffer bytes move as 8-byte atomic words so no plain access ever races. Word stores are
// release and word loads acquire (plain moves on x86) instead of relaxed accesses plus fences:
// ThreadSanitizer does not model standalone fences (GCC rejects them under -fsanitize=thread).
// If a reader's load sees any word of a newer write, the release order makes the odd generation
// of that write visible to the reader's re-check, so the copy is retried.
#include "snapshot_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "receive_ring.h"

namespace zel {

namespace {

constexpr size_t kWordSize = sizeof(uint64_t);
static_assert(wire::kSnapshotSize % kWordSize == 0 && wire::kVariantSnapshotSize % kWordSize == 0);

// The owner provides 8-byte aligned buffers, so their words can be reached atomically.
uint64_t* Words(const FrameProtocol* fp, uint8_t buffer) {
  return reinterpret_cast<uint64_t*>(fp->snapshotBuffers[buffer]);
}

uint64_t RingWord(const FrameProtocol* fp, uint16_t index) {
  uint64_t word;
  if (static_cast<size_t>(index) + kWordSize <= fp->ringSize) {
    std::memcpy(&word, fp->receiveRing + index, kWordSize);
  } else {
    ring::CopyOut(fp, index, reinterpret_cast<uint8_t*>(&word), kWordSize);
  }
  return word;
}

// Copies the bytes [offset, offset + length) of one buffer word by word; false when a write to
// the buffer overlapped the copy (the destination then holds a mix and is copied again).
bool TryCopy(const FrameProtocol* fp, uint8_t buffer, uint8_t* destination, size_t offset, size_t length) {
  const std::atomic<uint32_t>& generation = fp->snapshotGeneration[buffer];
  const uint32_t before = generation.load(std::memory_order_acquire);
  if ((before & 1u) != 0) return false;
  uint64_t* words = Words(fp, buffer);
  size_t copied = 0;
  while (copied < length) {
    const size_t at = offset + copied;
    const size_t inWord = at % kWordSize;
    const size_t take = std::min(kWordSize - inWord, length - copied);
    const uint64_t word = std::atomic_ref<uint64_t>(words[at / kWordSize]).load(std::memory_order_acquire);
    std::memcpy(destination + copied, reinterpret_cast<const uint8_t*>(&word) + inWord, take);
    copied += take;
  }
  return generation.load(std::memory_order_relaxed) == before;
}

}  // namespace

void StoreSnapshot(FrameProtocol* fp, uint16_t bodyIndex, size_t size) {
  // The reader thread is the only writer of the marks, so its own relaxed read is exact.
  const uint8_t target = fp->latestSnapshot.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  std::atomic<uint32_t>& generation = fp->snapshotGeneration[target];
  const uint32_t before = generation.load(std::memory_order_relaxed);
  generation.store(before + 1, std::memory_order_relaxed);
  uint64_t* words = Words(fp, target);
  const size_t wordCount = size / kWordSize;
  if (static_cast<size_t>(bodyIndex) + size <= fp->ringSize) {
    // The usual case: the body does not cross the end of the ring.
    const uint8_t* body = fp->receiveRing + bodyIndex;
    for (size_t k = 0; k < wordCount; ++k) {
      uint64_t word;
      std::memcpy(&word, body + k * kWordSize, kWordSize);
      std::atomic_ref<uint64_t>(words[k]).store(word, std::memory_order_release);
    }
  } else {
    for (size_t k = 0; k < wordCount; ++k) {
      const uint16_t index = ring::Masked(fp, static_cast<uint32_t>(bodyIndex + k * kWordSize));
      std::atomic_ref<uint64_t>(words[k]).store(RingWord(fp, index), std::memory_order_release);
    }
  }
  generation.store(before + 2, std::memory_order_release);
  // Copy complete, then ready, then latest: a reader that sees the new index sees a whole buffer.
  fp->ready[target].store(1, std::memory_order_release);
  fp->latestSnapshot.store(target, std::memory_order_release);
}

void ClearSnapshotMarks(FrameProtocol* fp) {
  fp->ready[0].store(0, std::memory_order_release);
  fp->ready[1].store(0, std::memory_order_release);
}

uint8_t ReadSnapshot(FrameProtocol* fp, void* destination, uint16_t offset, uint16_t length) {
  // Refusing a range outside the buffer keeps the copy inside the owner's 520 bytes. In the
  // variant a snapshot fills only the first 384 bytes; the reads still take their ranges of the
  // 520-byte buffer, whose rest keeps what it held (zero in a new connection).
  if (destination == nullptr || size_t{offset} + length > wire::kSnapshotSize) return 1;
  for (;;) {
    const uint8_t latest = fp->latestSnapshot.load(std::memory_order_acquire);
    if (fp->ready[latest].load(std::memory_order_acquire) != 1) return 1;
    // A buffer can be written whole but not yet marked latest: a reader that took the index before
    // the write began would then return a snapshot newer than the latest, and its next read the
    // older latest one. So the copy counts only while its buffer is still the latest.
    if (TryCopy(fp, latest, static_cast<uint8_t*>(destination), offset, length) &&
        fp->latestSnapshot.load(std::memory_order_acquire) == latest)
      return 0;
    // A write overlapped the copy, or the latest index moved on meanwhile: look again.
  }
}

uint8_t ReadGM(FrameProtocol* fp, uint8_t* destination) {
  return ReadSnapshot(fp, destination, wire::kGmOffset, wire::kGmSize);
}

uint8_t ReadMFR(FrameProtocol* fp, uint8_t* destination) {
  return ReadSnapshot(fp, destination, wire::kMfrOffset, wire::kMfrSize);
}

}  // namespace zel
