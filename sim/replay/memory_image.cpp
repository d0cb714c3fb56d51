// SPDX-License-Identifier: MIT
#include "memory_image.h"

#include <algorithm>

namespace zel::replay {

namespace {

// Builds a model of the board from recorded exchanges and answers new requests from it. Learn
// files accepted answers under the place they concern, and Answer looks the same places up,
// returning nothing where the recording gives no ground for a reply. Three things are kept per
// place: its value, whether it is known, and whether a write there was accepted. Learn sets
// writable only together with a value, so a writable place that holds one is also known, and
// Answer's writes need only the writable check.
bool IsMemoryWord(uint32_t address) { return address % 2 == 0 && address < wire::kMemorySize; }

// READ_WORD carries the word big-endian; memory holds it low byte first.
std::array<uint8_t, 2> WordToMemory(uint16_t word) {
  // 0x1234 is stored as 34 12, so block reads, which copy memory as it lies, return the same bytes
  // as the board's own layout.
  return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
}

// The result code takes the first byte, so a write's answer, which has no data, is a body of one
// byte.
std::vector<uint8_t> Accepted(std::span<const uint8_t> data = {}) {
  std::vector<uint8_t> body(1 + data.size());
  body[0] = wire::kResultOk;
  std::copy(data.begin(), data.end(), body.begin() + 1);
  return body;
}

}  // namespace

// A count of zero is refused, so empty block requests are neither learned nor answered. Both
// arguments come from 16-bit fields, so their 32-bit sum cannot wrap.
bool MemoryImage::InMemory(uint32_t address, uint32_t count) {
  return count != 0 && address + count <= wire::kMemorySize;
}

// The bitset is indexed without a range check, so callers test the range first; the order of their
// conditions matters.
bool MemoryImage::AllKnown(uint32_t address, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) {
    if (!known_[address + i]) return false;
  }
  return true;
}

bool MemoryImage::AllWritable(uint32_t address, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) {
    if (!writable_[address + i]) return false;
  }
  return true;
}

// The range must already be checked. A read passes written as false, which leaves an earlier
// writable mark in place instead of clearing it.
void MemoryImage::Store(uint32_t address, std::span<const uint8_t> bytes, bool written) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    memory_[address + i] = bytes[i];
    known_[address + i] = true;
    if (written) writable_[address + i] = true;
  }
}

// Exchanges must be fed in recorded order, since a later value replaces an earlier one. Payloads
// or answers of an unexpected size are ignored without a report.
void MemoryImage::Learn(uint8_t command, std::span<const uint8_t> payload, std::span<const uint8_t> body) {
  if (body.empty() || body[0] != wire::kResultOk) return;
  const std::span<const uint8_t> data = body.subspan(1);
  // Zero here only stands in for a field the payload is too short to hold; the size tests in each
  // case keep it from being used as a real address.
  const uint32_t address = payload.size() >= 2 ? wire::LoadBigEndian16(payload.data()) : 0;
  const uint32_t second = payload.size() >= 4 ? wire::LoadBigEndian16(payload.data() + 2) : 0;
  switch (command) {
    case wire::READ_WORD:
      if (payload.size() != 2 || data.size() != wire::kWordDataLength) return;
      if (address == wire::kIdentityAddress) {
        // The identity word is kept apart from memory_, in numeric form, so it needs no byte swap
        // when answered.
        identity_ = wire::LoadBigEndian16(data.data());
      } else if (IsMemoryWord(address)) {
        Store(address, WordToMemory(wire::LoadBigEndian16(data.data())), false);
      }
      return;
    case wire::WRITE_WORD:
      if (payload.size() != 4) return;
      if (address == wire::kResetAddress) {
        // Only the fact that the write was accepted is kept; the word written to the reset address
        // is not stored.
        resetWritable_ = true;
      } else if (address == wire::kIdentityAddress) {
        identity_ = static_cast<uint16_t>(second);
        identityWritable_ = true;
      } else if (IsMemoryWord(address)) {
        Store(address, WordToMemory(static_cast<uint16_t>(second)), true);
      }
      return;
    case wire::READ_DATA:
      // The length asked for must equal the length answered, or the bytes could not be matched to
      // addresses.
      if (payload.size() == 4 && data.size() == second && InMemory(address, second))
        Store(address, data, false);
      return;
    case wire::WRITE_DATA:
      // A payload under 4 bytes leaves second at 0 and fails the size test, so subspan(4) is
      // reached only when those 4 bytes exist.
      if (payload.size() == 4 + second && InMemory(address, second)) Store(address, payload.subspan(4), true);
      return;
    case wire::READ_PROTECT:
      if (payload.size() == 1 && payload[0] < wire::kProtectEntries &&
          data.size() == wire::kProtectEntrySize) {
        std::copy(data.begin(), data.end(), protect_[payload[0]].begin());
        protectKnown_[payload[0]] = true;
      }
      return;
    case wire::WRITE_PROTECT:
      if (payload.size() == 1 + wire::kProtectEntrySize && payload[0] < wire::kProtectEntries) {
        std::copy(payload.begin() + 1, payload.end(), protect_[payload[0]].begin());
        protectKnown_[payload[0]] = true;
        protectWritable_[payload[0]] = true;
      }
      return;
    case wire::GET_VERSION:
      if (payload.empty() && data.size() == wire::kVersionDataLength) {
        version_.emplace();
        std::copy(data.begin(), data.end(), version_->begin());
      }
      return;
    default: return;
  }
}

// Not const, because accepted writes alter the image and later reads see them. A missing result
// means the image cannot tell, not that the board would refuse.
std::optional<std::vector<uint8_t>> MemoryImage::Answer(uint8_t command, std::span<const uint8_t> payload) {
  const uint32_t address = payload.size() >= 2 ? wire::LoadBigEndian16(payload.data()) : 0;
  const uint32_t second = payload.size() >= 4 ? wire::LoadBigEndian16(payload.data() + 2) : 0;
  switch (command) {
    case wire::READ_WORD: {
      if (payload.size() != 2) return std::nullopt;
      std::array<uint8_t, 2> data{};
      if (address == wire::kIdentityAddress && identity_) {
        wire::StoreBigEndian16(data.data(), *identity_);
      } else if (IsMemoryWord(address) && AllKnown(address, 2)) {
        // Undoes WordToMemory: memory bytes 34 12 become 0x1234 and go out as 12 34.
        wire::StoreBigEndian16(data.data(),
                               static_cast<uint16_t>(memory_[address] | memory_[address + 1] << 8));
      } else {
        return std::nullopt;
      }
      return Accepted(data);
    }
    case wire::WRITE_WORD:
      if (payload.size() != 4) return std::nullopt;
      // Nothing changes in the image: a reset is acknowledged, and every learned value stays as it
      // was.
      if (address == wire::kResetAddress && resetWritable_) return Accepted();
      if (address == wire::kIdentityAddress && identityWritable_) {
        identity_ = static_cast<uint16_t>(second);
        return Accepted();
      }
      // One unproven byte is enough to decline, so a word is never half applied.
      if (!IsMemoryWord(address) || !AllWritable(address, 2)) return std::nullopt;
      Store(address, WordToMemory(static_cast<uint16_t>(second)), true);
      return Accepted();
    case wire::READ_DATA:
      // The range test precedes AllKnown, which would otherwise index past the bitset. A range
      // with even one unseen byte is declined rather than filled with the zeros memory_ starts
      // with.
      if (payload.size() != 4 || second > wire::kMaxBlockBytes || !InMemory(address, second) ||
          !AllKnown(address, second)) {
        return std::nullopt;
      }
      return Accepted({memory_.data() + address, second});
    case wire::WRITE_DATA:
      // Size, block limit, range and permission are all settled before Store, so a declined write
      // leaves memory untouched.
      if (payload.size() != 4 + second || second > wire::kMaxBlockBytes || !InMemory(address, second) ||
          !AllWritable(address, second)) {
        return std::nullopt;
      }
      Store(address, payload.subspan(4), true);
      return Accepted();
    case wire::READ_PROTECT:
      if (payload.size() != 1 || payload[0] >= wire::kProtectEntries || !protectKnown_[payload[0]]) {
        return std::nullopt;
      }
      return Accepted(protect_[payload[0]]);
    case wire::WRITE_PROTECT:
      if (payload.size() != 1 + wire::kProtectEntrySize || payload[0] >= wire::kProtectEntries ||
          !protectWritable_[payload[0]]) {
        return std::nullopt;
      }
      // No known mark is needed here: Learn sets it whenever it marks an entry writable.
      std::copy(payload.begin() + 1, payload.end(), protect_[payload[0]].begin());
      return Accepted();
    case wire::GET_VERSION:
      if (!payload.empty() || !version_) return std::nullopt;
      return Accepted(*version_);
    default: return std::nullopt;
  }
}

}  // namespace zel::replay
