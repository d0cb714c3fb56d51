// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes in arbitrary chunks to the engine while an exchange with an exactly sized
// destination is registered; the guard bytes around every destination are checked after each
// call. The input drives everything: ring size, variant, the registered command and destination
// size, the chunk sizes, and snapshot reads of any range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame_protocol.h"

namespace {

using namespace zel;

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xE7;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() {
    const uint8_t high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
  }
  // Up to `wanted` bytes of the input itself, fewer at its end.
  const uint8_t* Take(size_t wanted, size_t* got) {
    *got = wanted < size_ - at_ ? wanted : size_ - at_;
    const uint8_t* bytes = data_ + at_;
    at_ += *got;
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A destination of exactly `size` bytes between two guard areas.
struct GuardedBuffer {
  uint8_t memory[kGuard + 1024 + kGuard];
  size_t size = 0;
  void Reset(size_t newSize) {
    size = newSize;
    std::memset(memory, kGuardByte, sizeof memory);
  }
  uint8_t* Data() { return memory + kGuard; }
  // An overrun runs on from the destination's ends, so the guard areas next to them catch it.
  void Check() const {
    for (size_t j = 0; j < kGuard; ++j) {
      if (memory[j] != kGuardByte || memory[kGuard + size + j] != kGuardByte) std::abort();
    }
  }
};

void CheckCommand(void*, uint8_t command) {
  // Only accepted answers of known commands and stored snapshots are notified.
  switch (command) {
    case wire::READ_WORD:
    case wire::WRITE_WORD:
    case wire::READ_PROTECT:
    case wire::WRITE_PROTECT:
    case wire::READ_DATA:
    case wire::WRITE_DATA:
    case wire::START_AUTO:
    case wire::STOP_AUTO:
    case wire::GET_VERSION:
    case wire::SNAPSHOT: return;
    default: std::abort();
  }
}

int32_t NeverSends(void*, const uint8_t*, size_t) { return 0; }

// Builds a response frame from a few input bytes, so the fuzzer reaches every judging branch
// without having to discover the framing first: the command, the sequence (often the registered
// one), the body length (often the one the command expects), the result code, and now and then a
// wrong ETX. Returns the frame length.
size_t SynthesiseFrame(Input& in, uint16_t registeredSequence, uint8_t* frame) {
  static constexpr uint8_t kCommands[] = {wire::READ_WORD,     wire::WRITE_WORD, wire::READ_PROTECT,
                                          wire::WRITE_PROTECT, wire::READ_DATA,  wire::WRITE_DATA,
                                          wire::START_AUTO,    wire::STOP_AUTO,  wire::GET_VERSION,
                                          wire::SNAPSHOT,      wire::SNAPSHOT,   0x55};
  const uint8_t shape = in.Byte();
  const uint8_t command = kCommands[shape % sizeof kCommands];
  const uint16_t sequence = (shape & 0x10) != 0 ? in.Word() : registeredSequence;
  size_t bodyLength = 0;
  switch (in.Byte() % 6) {
    case 0: bodyLength = wire::kSnapshotSize; break;
    case 1: bodyLength = wire::kVariantSnapshotSize; break;
    case 2: bodyLength = 1; break;
    case 3:
      bodyLength = 1 + (command == wire::READ_PROTECT ? 8 : command == wire::GET_VERSION ? 3 : 2);
      break;
    case 4: bodyLength = 1 + in.Word() % (wire::kMaxBlockBytes + 2); break;
    default: bodyLength = in.Word() % 1024; break;
  }
  frame[0] = wire::kStx;
  frame[1] = command;
  wire::StoreBigEndian16(frame + 2, sequence);
  frame[4] = in.Byte();
  wire::StoreBigEndian16(frame + 5, static_cast<uint16_t>(bodyLength));
  const uint8_t fill = in.Byte();
  for (size_t j = 0; j < bodyLength; ++j) frame[7 + j] = static_cast<uint8_t>(fill + j);
  if (bodyLength != 0) frame[7] = (shape & 0x20) != 0 ? in.Byte() : wire::kResultOk;
  frame[7 + bodyLength] = (shape & 0xC0) == 0xC0 ? in.Byte() : wire::kEtx;
  return bodyLength + wire::kResponseOverhead;
}

void CheckEngine(const FrameProtocol& fp, uint8_t result) {
  if (result < kDecodeIgnored || result > kDecodeSnapshotStored) std::abort();
  if (fp.readIndex > fp.indexMask || fp.writeIndex > fp.indexMask || fp.frameStart > fp.indexMask)
    std::abort();
  if (fp.parserState != kParserHunting && fp.parserState != kParserStxFound &&
      fp.parserState != kParserHeaderComplete) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  alignas(8) static uint8_t snapshot0[wire::kSnapshotSize];
  alignas(8) static uint8_t snapshot1[wire::kSnapshotSize];
  static uint8_t transmit[64];
  static uint8_t ring[8192];
  // Small rings wrap and overflow often; snapshots need at least 1024 bytes to ever complete.
  const uint16_t ringSize = static_cast<uint16_t>(1u << (4 + in.Byte() % 10));
  const int32_t variant = in.Byte() & 1;

  FrameProtocol fp{};
  const ProtocolConfig config = {NeverSends, CheckCommand,    snapshot0, snapshot1, transmit,
                                 ring,       sizeof transmit, ringSize,  variant};
  Init(&fp, &config);

  ResponseRecord record{};
  uint16_t registeredSequence = 0;
  static uint8_t frame[1024 + wire::kResponseOverhead];
  GuardedBuffer destination;
  destination.Reset(0);
  GuardedBuffer readOut;
  readOut.Reset(0);

  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    if (op >= 0xF0) {
      // Register an exchange: the destination size is that of the chosen command's answer.
      static constexpr size_t kSizes[] = {0, 2, 8, 3};
      const size_t choice = op & 0x07;
      const size_t destinationSize = choice < 4 ? kSizes[choice] : in.Word() % (wire::kMaxBlockBytes + 1);
      destination.Reset(destinationSize);
      registeredSequence = in.Word();
      SetPending(&fp, &record, destinationSize == 0 && (op & 0x08) ? nullptr : destination.Data(),
                 destinationSize, registeredSequence);
    } else if (op >= 0xE8) {
      // Read the GM, the MFR or any range (inside the buffer or not) into an exactly sized buffer.
      uint16_t offset = wire::kGmOffset;
      uint16_t length = wire::kGmSize;
      if ((op & 3) == 1) {
        offset = wire::kMfrOffset;
        length = wire::kMfrSize;
      } else if ((op & 3) >= 2) {
        offset = in.Word() % ((op & 3) == 2 ? wire::kSnapshotSize : 1024);
        length = in.Word() % ((op & 3) == 2 ? wire::kSnapshotSize - offset + 1 : 1024);
      }
      readOut.Reset(length);
      const uint8_t result = (op & 3) == 0   ? ReadGM(&fp, readOut.Data())
                             : (op & 3) == 1 ? ReadMFR(&fp, readOut.Data())
                                             : ReadSnapshot(&fp, readOut.Data(), offset, length);
      if (result > 1) std::abort();
      readOut.Check();
    } else if (op >= 0xD0) {
      // A synthesised frame, fed in pieces whose sizes come from the input.
      const size_t frameLength = SynthesiseFrame(in, registeredSequence, frame);
      size_t fed = 0;
      while (fed < frameLength) {
        const size_t piece =
            in.Empty() ? frameLength - fed : std::min<size_t>(frameLength - fed, 1 + in.Byte() * 4u);
        CheckEngine(fp, Feed(&fp, frame + fed, piece));
        destination.Check();
        fed += piece;
      }
    } else {
      // A chunk: mostly what a reader thread hands over, now and then more than the ring holds.
      const size_t wanted = op < 0x80 ? op : (static_cast<size_t>(op & 0x7F) << 7 | in.Byte()) % 9000;
      size_t got = 0;
      const uint8_t* chunk = in.Take(wanted, &got);
      CheckEngine(fp, Feed(&fp, chunk, got));
    }
    destination.Check();
  }
  return 0;
}
