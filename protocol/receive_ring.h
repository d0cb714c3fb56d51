// SPDX-License-Identifier: MIT
// The receive ring's operations. The ring, its indexes and the parser state belong to the reader
// thread alone. Every index is kept masked; arithmetic is modulo 65536 and then masked, which is
// exact because the ring size divides 65536.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_protocol.h"

namespace zel::ring {

inline uint16_t Masked(const FrameProtocol* fp, uint32_t index) {
  return static_cast<uint16_t>(index & fp->indexMask);
}

inline uint16_t UsedBytes(const FrameProtocol* fp) {
  return Masked(fp, static_cast<uint32_t>(fp->writeIndex - fp->readIndex));
}

// One byte always stays empty so that a full ring differs from an empty one.
inline size_t FreeSpace(const FrameProtocol* fp) {
  return static_cast<size_t>(fp->ringSize) - 1 - UsedBytes(fp);
}

// The byte at a ring position given relative to a start index.
inline uint8_t ByteAt(const FrameProtocol* fp, uint16_t start, uint32_t offset) {
  return fp->receiveRing[Masked(fp, start + offset)];
}

inline uint16_t BigEndianAt(const FrameProtocol* fp, uint16_t start, uint32_t offset) {
  return static_cast<uint16_t>((ByteAt(fp, start, offset) << 8) | ByteAt(fp, start, offset + 1));
}

// Drops everything held and restarts the hunt for STX.
void Empty(FrameProtocol* fp);

// Copies the bytes in at the write index, in at most two pieces. The caller has checked that
// they fit the free space.
void Append(FrameProtocol* fp, const uint8_t* bytes, size_t length);

// Copies length bytes starting at a ring index out, in at most two pieces at the wrap.
void CopyOut(const FrameProtocol* fp, uint16_t index, uint8_t* destination, size_t length);

}  // namespace zel::ring
