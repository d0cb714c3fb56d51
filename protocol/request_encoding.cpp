// SPDX-License-Identifier: MIT
// The pending exchange's registration, and the request operations: argument checks in the
// documented order, payload encoding, Send, and the end of the registration on every path.
#include <cstring>

#include "frame_protocol.h"
#include "registration.h"

namespace zel {

namespace {

bool WordAddressAllowed(uint16_t address) { return (address & 1u) == 0 && address <= wire::kHighestAddress; }

// Tested on the full width of the count, so a count whose low 16 bits would pass is refused.
bool BlockAllowed(uint16_t address, size_t byteCount) {
  return WordAddressAllowed(address) && byteCount <= wire::kMaxBlockBytes && byteCount >= 1 &&
         address + byteCount <= wire::kHighestAddress;
}

bool ProtectAllowed(const FrameProtocol* fp, uint8_t index) {
  return index < wire::kProtectEntries && fp->variant == 0;
}

// Every request operation ends through here, refusals included, so no answer that comes later
// reaches the caller's record or destination.
uint8_t Finish(FrameProtocol* fp, uint8_t result) {
  EndRegistration(fp);
  return result;
}

}  // namespace

void SetPending(FrameProtocol* fp, ResponseRecord* record, void* destination, size_t destinationSize,
                uint16_t sequence) {
  RegistrationGuard guard(fp->registrationLock);
  fp->record = record;
  fp->pendingSequence = sequence;
  if (record != nullptr) {
    record->resultCode = 2;
    record->sequence = sequence;
  }
  fp->destination = destination;
  fp->destinationSize = destination != nullptr ? destinationSize : 0;
}

void EndRegistration(FrameProtocol* fp) {
  RegistrationGuard guard(fp->registrationLock);
  fp->record = nullptr;
  fp->destination = nullptr;
  fp->destinationSize = 0;
  fp->pendingSequence = 0;
}

uint8_t Send(FrameProtocol* fp, uint8_t command, const uint8_t* payload, size_t payloadLength) {
  if (fp->transmitBufferSize < payloadLength + wire::kRequestOverhead) return kRequestRefused;
  uint8_t* frame = fp->transmitBuffer;
  frame[0] = wire::kStx;
  frame[1] = command;
  wire::StoreBigEndian16(frame + 2, fp->pendingSequence);
  wire::StoreBigEndian16(frame + 4, static_cast<uint16_t>(payloadLength));
  if (payloadLength != 0) std::memcpy(frame + wire::kRequestHeaderSize, payload, payloadLength);
  frame[wire::kRequestHeaderSize + payloadLength] = wire::kEtx;
  const int32_t sent = fp->sendCallback(fp->owner, frame, payloadLength + wire::kRequestOverhead);
  return sent == 1 ? kRequestAnswered : kRequestNoAnswer;
}

uint8_t ReadWord(FrameProtocol* fp, uint16_t address) {
  if (!WordAddressAllowed(address)) return Finish(fp, kRequestRefused);
  uint8_t payload[2];
  wire::StoreBigEndian16(payload, address);
  return Finish(fp, Send(fp, wire::READ_WORD, payload, sizeof payload));
}

uint8_t WriteWord(FrameProtocol* fp, uint16_t address, uint16_t value) {
  if (!WordAddressAllowed(address)) return Finish(fp, kRequestRefused);
  uint8_t payload[4];
  wire::StoreBigEndian16(payload, address);
  wire::StoreBigEndian16(payload + 2, value);
  return Finish(fp, Send(fp, wire::WRITE_WORD, payload, sizeof payload));
}

uint8_t ReadProtect(FrameProtocol* fp, uint8_t index) {
  if (!ProtectAllowed(fp, index)) return Finish(fp, kRequestRefused);
  const uint8_t payload[1] = {index};
  return Finish(fp, Send(fp, wire::READ_PROTECT, payload, sizeof payload));
}

uint8_t WriteProtect(FrameProtocol* fp, uint8_t index, const uint8_t* entry) {
  // A missing entry is refused rather than read through a null pointer.
  if (!ProtectAllowed(fp, index) || entry == nullptr) return Finish(fp, kRequestRefused);
  uint8_t payload[1 + wire::kProtectEntrySize];
  payload[0] = index;
  std::memcpy(payload + 1, entry, wire::kProtectEntrySize);
  return Finish(fp, Send(fp, wire::WRITE_PROTECT, payload, sizeof payload));
}

uint8_t ReadData(FrameProtocol* fp, uint16_t address, size_t byteCount) {
  if (!BlockAllowed(address, byteCount)) return Finish(fp, kRequestRefused);
  uint8_t payload[4];
  wire::StoreBigEndian16(payload, address);
  wire::StoreBigEndian16(payload + 2, static_cast<uint16_t>(byteCount));
  return Finish(fp, Send(fp, wire::READ_DATA, payload, sizeof payload));
}

uint8_t WriteData(FrameProtocol* fp, WriteBlock* block) {
  if (block == nullptr || !BlockAllowed(block->address, block->byteCount)) return Finish(fp, kRequestRefused);
  // The block becomes the payload as it lies in memory, so its two fields turn big-endian in
  // place; a refused block keeps them in host order.
  const size_t byteCount = block->byteCount;
  uint8_t* raw = reinterpret_cast<uint8_t*>(block);
  const uint16_t address = block->address;
  wire::StoreBigEndian16(raw, address);
  wire::StoreBigEndian16(raw + 2, static_cast<uint16_t>(byteCount));
  return Finish(fp, Send(fp, wire::WRITE_DATA, raw, 4 + byteCount));
}

uint8_t StartAuto(FrameProtocol* fp, uint16_t interval) {
  if (interval > wire::kMaxInterval || interval < wire::kMinInterval) return Finish(fp, kRequestRefused);
  uint8_t payload[2];
  wire::StoreBigEndian16(payload, interval);
  return Finish(fp, Send(fp, wire::START_AUTO, payload, sizeof payload));
}

uint8_t StopAuto(FrameProtocol* fp) { return Finish(fp, Send(fp, wire::STOP_AUTO, nullptr, 0)); }

uint8_t GetVersion(FrameProtocol* fp) { return Finish(fp, Send(fp, wire::GET_VERSION, nullptr, 0)); }

}  // namespace zel
