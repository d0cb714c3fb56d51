// SPDX-License-Identifier: MIT
// What a capture tells about the board's state: every memory byte it saw read or written, the
// protect entries, the identity word, the firmware version, and which places it saw accept a
// write. A replaying board answers a request the capture never saw from this image where the
// image knows the answer.
//
// Each place holds the last value the capture saw there (the board as the capture left it);
// writes answered from the image change it, as the board's would.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire_format.h"

namespace zel::replay {

class MemoryImage {
 public:
  // Learns from one recorded exchange: the request's command and payload, and the body (result
  // code, then data) of the board's answer to it. Only accepted answers (result code 1) teach.
  void Learn(uint8_t command, std::span<const uint8_t> payload, std::span<const uint8_t> body);
  // The answer body (result code 1, then the data) when the image knows the answer, else nothing.
  // A write the image answers is applied to it.
  std::optional<std::vector<uint8_t>> Answer(uint8_t command, std::span<const uint8_t> payload);

 private:
  // True when bytes [address, address + count) are inside memory.
  static bool InMemory(uint32_t address, uint32_t count);
  bool AllKnown(uint32_t address, uint32_t count) const;
  bool AllWritable(uint32_t address, uint32_t count) const;
  void Store(uint32_t address, std::span<const uint8_t> bytes, bool written);

  std::array<uint8_t, wire::kMemorySize> memory_{};
  std::bitset<wire::kMemorySize> known_;
  std::bitset<wire::kMemorySize> writable_;
  std::array<std::array<uint8_t, wire::kProtectEntrySize>, wire::kProtectEntries> protect_{};
  std::bitset<wire::kProtectEntries> protectKnown_;
  std::bitset<wire::kProtectEntries> protectWritable_;
  std::optional<uint16_t> identity_;
  bool identityWritable_ = false;
  bool resetWritable_ = false;
  std::optional<std::array<uint8_t, wire::kVersionDataLength>> version_;
};

}  // namespace zel::replay
