// SPDX-License-Identifier: MIT
// Init, which sets the engine up, and Feed: takes a chunk into the receive ring, finds frame
// boundaries by STX, the length field and ETX, decodes every frame the chunk completes and
// notifies the owner.
#include <cstring>

#include "frame_protocol.h"
#include "receive_ring.h"

namespace zel {

namespace {

// The notify callback of an owner that wants none.
void NotifyNobody(void*, uint8_t) {}

// Searches the bytes not hunted yet for STX (memchr, in at most two pieces at the wrap). Bytes in
// front of the STX stay in the ring; they are consumed together with the frame.
bool HuntStx(FrameProtocol* fp) {
  const uint16_t end = fp->writeIndex;
  uint16_t at = fp->huntIndex;
  // Frames usually follow each other back to back: the STX is the first byte looked at.
  if (at != end && fp->receiveRing[at] == wire::kStx) {
    fp->frameStart = at;
    return true;
  }
  while (at != end) {
    const size_t pieceEnd = at < end ? end : fp->ringSize;
    const void* hit = std::memchr(fp->receiveRing + at, wire::kStx, pieceEnd - at);
    if (hit != nullptr) {
      fp->frameStart = static_cast<uint16_t>(static_cast<const uint8_t*>(hit) - fp->receiveRing);
      return true;
    }
    at = ring::Masked(fp, static_cast<uint32_t>(pieceEnd));
  }
  fp->huntIndex = end;
  return false;
}

// Moves the parser as far as the bytes held allow; true when a whole frame ending in ETX lies at
// frameStart. A frame whose length field points at anything but ETX empties the ring: the stream
// cannot be trusted up to the next STX.
bool AssembleFrame(FrameProtocol* fp) {
  if (fp->parserState == kParserHunting) {
    if (!HuntStx(fp)) return false;
    fp->parserState = kParserStxFound;
  }
  const uint32_t held = ring::Masked(fp, static_cast<uint32_t>(fp->writeIndex - fp->frameStart));
  if (fp->parserState == kParserStxFound && held >= wire::kResponseHeaderSize) {
    fp->parserState = kParserHeaderComplete;
  }
  if (fp->parserState != kParserHeaderComplete) return false;
  // 32-bit sum: a body length near 65535 must not wrap into a small frame. Such a frame never
  // completes; the next overflow empties the ring.
  const uint32_t frameLength = uint32_t{ring::BigEndianAt(fp, fp->frameStart, 5)} + wire::kResponseOverhead;
  if (held < frameLength) return false;
  if (ring::ByteAt(fp, fp->frameStart, frameLength - 1) != wire::kEtx) {
    ring::Empty(fp);
    return false;
  }
  fp->parserState = kParserFrameComplete;
  return true;
}

}  // namespace

uint8_t Init(FrameProtocol* fp, const ProtocolConfig* config) {
  fp->sendCallback = config->sendCallback;
  fp->notifyCallback = config->notifyCallback != nullptr ? config->notifyCallback : NotifyNobody;
  fp->transmitBuffer = config->transmitBuffer;
  fp->receiveRing = config->receiveRing;
  fp->transmitBufferSize = config->transmitBufferSize;
  fp->ringSize = config->ringSize;
  fp->indexMask = static_cast<uint16_t>(config->ringSize - 1);
  fp->variant = config->variant;
  fp->snapshotBuffers[0] = config->snapshotBuffer0;
  fp->snapshotBuffers[1] = config->snapshotBuffer1;

  fp->readIndex = 0;
  fp->writeIndex = 0;
  fp->frameStart = 0;
  fp->huntIndex = 0;
  fp->parserState = kParserHunting;

  // Init runs before the reader thread starts, so nobody else holds the lock yet.
  fp->registrationLock.clear(std::memory_order_relaxed);
  fp->record = nullptr;
  fp->destination = nullptr;
  fp->destinationSize = 0;
  fp->pendingSequence = 0;

  fp->latestSnapshot.store(0, std::memory_order_relaxed);
  fp->ready[0].store(0, std::memory_order_relaxed);
  fp->ready[1].store(0, std::memory_order_relaxed);
  fp->snapshotGeneration[0].store(0, std::memory_order_relaxed);
  fp->snapshotGeneration[1].store(0, std::memory_order_relaxed);
  return 0;
}

uint8_t Feed(FrameProtocol* fp, const uint8_t* bytes, size_t length) {
  if (length > ring::FreeSpace(fp)) {
    // The chunk is dropped whole: a partial append would splice unrelated bytes together.
    ring::Empty(fp);
    return kDecodeIgnored;
  }
  ring::Append(fp, bytes, length);

  uint8_t firstResult = 0;
  // One turn per frame, so the stack stays flat however many frames a chunk holds.
  while (fp->readIndex != fp->writeIndex && AssembleFrame(fp)) {
    const uint8_t command = ring::ByteAt(fp, fp->frameStart, 1);
    const uint8_t result = Decode(fp);
    if (result == kDecodeAccepted) {
      fp->notifyCallback(fp->owner, command);
    } else if (result == kDecodeSnapshotStored) {
      fp->notifyCallback(fp->owner, wire::SNAPSHOT);
    }
    fp->parserState = kParserHunting;
    fp->huntIndex = fp->readIndex;
    if (firstResult == 0) firstResult = result;
  }
  return firstResult != 0 ? firstResult : kDecodeIgnored;
}

}  // namespace zel
