// Feed: takes a chunk into the receive ring, finds frame boundaries by STX, the length field and
// ETX, decodes every frame the chunk completes and notifies the owner.
#include <cstring>

#include "frame_protocol.h"
#include "receive_ring.h"

namespace zel {

namespace {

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

uint8_t Feed(FrameProtocol* fp, const uint8_t* bytes, size_t length) {
  if (length > ring::FreeSpace(fp)) {
    // The chunk is dropped whole: a partial append would splice unrelated bytes together.
    ring::Empty(fp);
    return kDecodeIgnored;
  }
  ring::Append(fp, bytes, length);

  uint8_t firstResult = 0;
  // A loop rather than Feed calling itself: the stack stays flat however many frames a chunk holds.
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
