// SPDX-License-Identifier: MIT
#include "receive_ring.h"

#include <algorithm>
#include <cstring>

namespace zel::ring {

void Empty(FrameProtocol* fp) {
  fp->readIndex = 0;
  fp->writeIndex = 0;
  // Goes back with readIndex: a stale value would mark bytes not yet received as already searched
  // for STX.
  fp->huntIndex = 0;
  fp->parserState = kParserHunting;
}

void Append(FrameProtocol* fp, const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  // In a 1024-byte ring with writeIndex 1020, 10 bytes split into 4 at the end and 6 at the start,
  // and writeIndex becomes 1030 & 1023 = 6.
  const size_t first = std::min<size_t>(length, fp->ringSize - fp->writeIndex);
  std::memcpy(fp->receiveRing + fp->writeIndex, bytes, first);
  if (length > first) std::memcpy(fp->receiveRing, bytes + first, length - first);
  fp->writeIndex = Masked(fp, static_cast<uint32_t>(fp->writeIndex + length));
}

void CopyOut(const FrameProtocol* fp, uint16_t index, uint8_t* destination, size_t length) {
  if (length == 0) return;
  // Masked first, so an index computed past the ring's end still works.
  const uint16_t start = Masked(fp, index);
  const size_t first = std::min<size_t>(length, fp->ringSize - start);
  std::memcpy(destination, fp->receiveRing + start, first);
  if (length > first) std::memcpy(destination + first, fp->receiveRing, length - first);
}

}  // namespace zel::ring
