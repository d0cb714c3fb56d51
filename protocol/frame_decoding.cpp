// SPDX-License-Identifier: MIT
// Decode: judges the complete frame at frameStart, copies a matching answer's data into the
// registered destination, fills the registered record, stores snapshots and consumes the frame.
#include <algorithm>
#include <cstring>

#include "frame_protocol.h"
#include "receive_ring.h"
#include "registration.h"
#include "snapshot_buffer.h"

namespace zel {

namespace {

// Frame offsets of a response (STX, command, sequence, status, body length, body, ETX).
constexpr uint32_t kCommandOffset = 1;
constexpr uint32_t kSequenceOffset = 2;
constexpr uint32_t kStatusOffset = 4;
constexpr uint32_t kBodyLengthOffset = 5;
constexpr uint32_t kBodyOffset = 7;
constexpr uint32_t kDataOffset = 8;

bool IsKnownAnswer(uint8_t command) {
  switch (command) {
    case wire::READ_WORD:
    case wire::WRITE_WORD:
    case wire::READ_PROTECT:
    case wire::WRITE_PROTECT:
    case wire::READ_DATA:
    case wire::WRITE_DATA:
    case wire::START_AUTO:
    case wire::STOP_AUTO:
    case wire::GET_VERSION: return true;
    default: return false;
  }
}

// Whether an answer has the shape its command allows. A failed answer (result code not 1)
// carries no data; commands without answer data carry none whatever the result code.
bool WellFormed(const FrameProtocol* fp, uint8_t command, uint8_t resultCode, uint16_t dataLength) {
  if ((command == wire::READ_PROTECT || command == wire::WRITE_PROTECT) && fp->variant != 0) return false;
  if (resultCode != wire::kResultOk) return dataLength == 0;
  switch (command) {
    case wire::READ_WORD: return dataLength == wire::kWordDataLength;
    case wire::READ_PROTECT: return dataLength == wire::kProtectEntrySize;
    case wire::READ_DATA: return dataLength >= 1 && dataLength <= wire::kMaxBlockBytes;
    case wire::GET_VERSION: return dataLength == wire::kVersionDataLength;
    default: return dataLength == 0;
  }
}

// Copies the answer's data into the registered destination, never more than its registered size,
// and forgets the destination so no later answer writes it again. The word of READ_WORD is a
// number and lands in a native uint16_t only whole; everything else is raw bytes, cut at the
// destination's end.
void CopyAnswerData(FrameProtocol* fp, uint8_t command, uint16_t dataLength) {
  if (fp->destination == nullptr) return;
  if (command == wire::READ_WORD) {
    if (fp->destinationSize >= sizeof(uint16_t)) {
      const uint16_t word = ring::BigEndianAt(fp, fp->frameStart, kDataOffset);
      std::memcpy(fp->destination, &word, sizeof word);
    }
  } else {
    const size_t fits = std::min<size_t>(dataLength, fp->destinationSize);
    ring::CopyOut(fp, ring::Masked(fp, fp->frameStart + kDataOffset), static_cast<uint8_t*>(fp->destination),
                  fits);
  }
  fp->destination = nullptr;
  fp->destinationSize = 0;
}

uint8_t JudgeAnswer(FrameProtocol* fp, uint8_t command, uint16_t sequence, uint8_t status,
                    uint16_t dataLength) {
  const uint8_t resultCode = ring::ByteAt(fp, fp->frameStart, kBodyOffset);
  const bool accepted = WellFormed(fp, command, resultCode, dataLength);
  RegistrationGuard guard(fp->registrationLock);
  ResponseRecord* record = fp->record;
  if (accepted) {
    // Matching compares with the registered number, not the record's copy: a late answer decoded
    // into the record first must not keep the real answer's data from its destination.
    const bool matching = record != nullptr && sequence == fp->pendingSequence;
    if (matching && resultCode == wire::kResultOk && dataLength != 0) CopyAnswerData(fp, command, dataLength);
    if (command == wire::START_AUTO || command == wire::STOP_AUTO) ClearSnapshotMarks(fp);
  }
  // Malformed answers fill the record too, so the caller can see what came.
  if (record != nullptr) {
    record->command = command;
    record->resultCode = resultCode;
    record->dataLength = dataLength;
    record->sequence = sequence;
    record->deviceStatus = status;
  }
  return accepted ? kDecodeAccepted : kDecodeMalformed;
}

}  // namespace

uint8_t Decode(FrameProtocol* fp) {
  const uint16_t start = fp->frameStart;
  const uint8_t command = ring::ByteAt(fp, start, kCommandOffset);
  const uint16_t sequence = ring::BigEndianAt(fp, start, kSequenceOffset);
  const uint8_t status = ring::ByteAt(fp, start, kStatusOffset);
  const uint16_t bodyLength = ring::BigEndianAt(fp, start, kBodyLengthOffset);
  const uint16_t dataLength = static_cast<uint16_t>(bodyLength - 1);  // 65535 for an empty body

  uint8_t result = kDecodeIgnored;
  if (command == wire::SNAPSHOT) {
    const size_t snapshotSize = fp->variant != 0 ? wire::kVariantSnapshotSize : wire::kSnapshotSize;
    if (bodyLength == snapshotSize) {
      StoreSnapshot(fp, ring::Masked(fp, start + kBodyOffset), snapshotSize);
      result = kDecodeSnapshotStored;
    } else {
      result = kDecodeMalformed;
    }
  } else if (IsKnownAnswer(command)) {
    result = JudgeAnswer(fp, command, sequence, status, dataLength);
  }
  // Every frame is consumed, ignored ones included; bytes in front of its STX go with it.
  fp->readIndex = ring::Masked(fp, uint32_t{start} + bodyLength + wire::kResponseOverhead);
  return result;
}

}  // namespace zel
