// SPDX-License-Identifier: MIT
#include "board_firmware.h"

#include <algorithm>

namespace zel::sim {

namespace {

// Word and SetWord rely on this test before they touch both address and address + 1.
bool IsMemoryWord(uint32_t address) { return address % 2 == 0 && address < wire::kMemorySize; }

}  // namespace

BoardFirmware::BoardFirmware(const BoardOptions& options)
    : versionBytes_(options.versionBytes), identityWord_(options.identityWord) {
  if (options.patternMemory) {
    for (uint32_t address = 0; address < wire::kMemorySize; address += 2) {
      // Each word holds its own address, so a read from the wrong place shows in its data: the
      // word at 0x0102 reads as 0x0102.
      SetWord(static_cast<uint16_t>(address), static_cast<uint16_t>(address));
    }
    for (size_t index = 0; index < protect_.size(); ++index) {
      // Every byte of an entry is its index: entry 3 is filled with 3s.
      protect_[index].fill(static_cast<uint8_t>(index));
    }
  }
}

FirmwareAnswer BoardFirmware::Execute(uint8_t command, const std::vector<uint8_t>& payload) {
  switch (command) {
    case wire::READ_WORD: return ReadWord(payload);
    case wire::WRITE_WORD: return WriteWord(payload);
    case wire::READ_PROTECT: return ReadProtect(payload);
    case wire::WRITE_PROTECT: return WriteProtect(payload);
    case wire::READ_DATA: return ReadData(payload);
    case wire::WRITE_DATA: return WriteData(payload);
    case wire::START_AUTO: return StartAuto(payload);
    case wire::STOP_AUTO:
      if (!payload.empty()) return Refused();
      autoRunning_ = false;
      return Ok();
    case wire::GET_VERSION:
      if (!payload.empty()) return Refused();
      return Ok({versionBytes_.begin(), versionBytes_.end()});
    default: return Refused();
  }
}

uint8_t BoardFirmware::DeviceStatus() const { return AutoTransferRunning() ? wire::kStatusAutoTransfer : 0; }

// The identity word lives outside the memory array and is tested for first. Odd or out-of-range
// addresses read as 0 here, so ReadWord has to refuse them itself.
uint16_t BoardFirmware::Word(uint16_t address) const {
  if (address == wire::kIdentityAddress) return identityWord_;
  if (!IsMemoryWord(address)) return 0;
  // Memory keeps the low byte first, while words travel high byte first: stored bytes 0x34, 0x12
  // give 0x1234. ReadData and WriteData copy bytes in memory order without this swap.
  return static_cast<uint16_t>(memory_[address] | memory_[address + 1u] << 8);
}

// An address that is neither the identity word nor a memory word is ignored without a sign, so
// WriteWord checks before it calls.
void BoardFirmware::SetWord(uint16_t address, uint16_t value) {
  if (address == wire::kIdentityAddress) {
    identityWord_ = value;
  } else if (IsMemoryWord(address)) {
    memory_[address] = static_cast<uint8_t>(value);
    memory_[address + 1u] = static_cast<uint8_t>(value >> 8);
  }
}

std::array<uint8_t, wire::kProtectEntrySize> BoardFirmware::ProtectEntry(uint8_t index) const {
  // An index past the table yields an entry of zeros, which looks the same as a stored entry of
  // zeros.
  return index < protect_.size() ? protect_[index] : std::array<uint8_t, wire::kProtectEntrySize>{};
}

void BoardFirmware::SetProtectEntry(uint8_t index,
                                    const std::array<uint8_t, wire::kProtectEntrySize>& entry) {
  if (index < protect_.size()) protect_[index] = entry;
}

// The body is the result byte followed by the data. The status is taken when this runs, so
// handlers change their state first.
FirmwareAnswer BoardFirmware::Ok(std::vector<uint8_t> data) const {
  FirmwareAnswer answer{DeviceStatus(), {}};
  answer.body.reserve(1 + data.size());
  answer.body.push_back(wire::kResultOk);
  answer.body.insert(answer.body.end(), data.begin(), data.end());
  return answer;
}

FirmwareAnswer BoardFirmware::Refused() const { return FirmwareAnswer{DeviceStatus(), {kResultRefused}}; }

FirmwareAnswer BoardFirmware::ReadWord(const std::vector<uint8_t>& payload) const {
  if (payload.size() != 2) return Refused();
  const uint16_t address = wire::LoadBigEndian16(payload.data());
  if (!IsMemoryWord(address) && address != wire::kIdentityAddress) return Refused();
  std::vector<uint8_t> data(wire::kWordDataLength);
  wire::StoreBigEndian16(data.data(), Word(address));
  return Ok(std::move(data));
}

FirmwareAnswer BoardFirmware::WriteWord(const std::vector<uint8_t>& payload) {
  if (payload.size() != 4) return Refused();
  const uint16_t address = wire::LoadBigEndian16(payload.data());
  const uint16_t value = wire::LoadBigEndian16(payload.data() + 2);
  // Tested before the memory check, so the reset address is accepted whether or not it is a memory
  // word, and nothing is stored there.
  if (address == wire::kResetAddress) {
    // Any value is taken; only 1 resets the chip. The memory model keeps its contents.
    if (value == 1) ++resetCount_;
    return Ok();
  }
  if (!IsMemoryWord(address)) return Refused();
  SetWord(address, value);
  return Ok();
}

FirmwareAnswer BoardFirmware::ReadProtect(const std::vector<uint8_t>& payload) const {
  if (payload.size() != 1 || payload[0] >= protect_.size()) return Refused();
  const auto& entry = protect_[payload[0]];
  return Ok({entry.begin(), entry.end()});
}

FirmwareAnswer BoardFirmware::WriteProtect(const std::vector<uint8_t>& payload) {
  // The payload is the index byte followed by one whole entry; partial entries are refused, so the
  // copy below fills the entry exactly.
  if (payload.size() != 1 + wire::kProtectEntrySize || payload[0] >= protect_.size()) return Refused();
  std::copy(payload.begin() + 1, payload.end(), protect_[payload[0]].begin());
  return Ok();
}

FirmwareAnswer BoardFirmware::ReadData(const std::vector<uint8_t>& payload) const {
  if (payload.size() != 4) return Refused();
  const uint32_t address = wire::LoadBigEndian16(payload.data());
  const uint32_t count = wire::LoadBigEndian16(payload.data() + 2);
  // The board takes any start inside memory; the library only sends even ones.
  if (count == 0 || count > wire::kMaxBlockBytes || address + count > wire::kMemorySize) return Refused();
  return Ok({memory_.begin() + address, memory_.begin() + address + count});
}

FirmwareAnswer BoardFirmware::WriteData(const std::vector<uint8_t>& payload) {
  if (payload.size() < 4) return Refused();
  const uint32_t address = wire::LoadBigEndian16(payload.data());
  const uint32_t count = wire::LoadBigEndian16(payload.data() + 2);
  // The count must match the bytes that follow the four-byte header: a count of 3 needs a payload
  // of exactly 7 bytes. The copy below relies on this to stay inside memory.
  if (count == 0 || count > wire::kMaxBlockBytes || address + count > wire::kMemorySize ||
      payload.size() != 4 + count) {
    return Refused();
  }
  std::copy(payload.begin() + 4, payload.end(), memory_.begin() + address);
  return Ok();
}

FirmwareAnswer BoardFirmware::StartAuto(const std::vector<uint8_t>& payload) {
  if (payload.size() != 2) return Refused();
  const uint16_t interval = wire::LoadBigEndian16(payload.data());
  if (interval < wire::kMinInterval || interval > wire::kMaxInterval) return Refused();
  autoInterval_ = interval;
  autoRunning_ = true;
  return Ok();
}

}  // namespace zel::sim
