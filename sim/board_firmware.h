// SPDX-License-Identifier: MIT
// The board's firmware: chip memory, board registers, protect table and the auto-transfer state,
// and the answer to each request. No I/O, no time, no lock: VirtualBoard guards and drives it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "virtual_board.h"
#include "wire_format.h"

namespace zel::sim {

// The firmware's answer: device status and body (result code, then the data).
struct FirmwareAnswer {
  uint8_t deviceStatus = 0;
  std::vector<uint8_t> body;
};

class BoardFirmware {
 public:
  // Result code of a refused request.
  static constexpr uint8_t kResultRefused = 0;

  explicit BoardFirmware(const BoardOptions& options);

  // Carries out one request and returns its answer.
  FirmwareAnswer Execute(uint8_t command, const std::vector<uint8_t>& payload);
  // The device status byte as it is now.
  uint8_t DeviceStatus() const;

  uint16_t Word(uint16_t address) const;
  void SetWord(uint16_t address, uint16_t value);
  std::array<uint8_t, wire::kProtectEntrySize> ProtectEntry(uint8_t index) const;
  void SetProtectEntry(uint8_t index, const std::array<uint8_t, wire::kProtectEntrySize>& entry);
  bool AutoTransferRunning() const { return autoRunning_; }
  // The interval auto transfer was last started with (0 before the first start); a stop keeps it.
  uint16_t AutoTransferInterval() const { return autoInterval_; }
  void StopAutoTransfer() { autoRunning_ = false; }
  uint32_t ResetCount() const { return resetCount_; }

 private:
  FirmwareAnswer Ok(std::vector<uint8_t> data = {}) const;
  FirmwareAnswer Refused() const;
  FirmwareAnswer ReadWord(const std::vector<uint8_t>& payload) const;
  FirmwareAnswer WriteWord(const std::vector<uint8_t>& payload);
  FirmwareAnswer ReadProtect(const std::vector<uint8_t>& payload) const;
  FirmwareAnswer WriteProtect(const std::vector<uint8_t>& payload);
  FirmwareAnswer ReadData(const std::vector<uint8_t>& payload) const;
  FirmwareAnswer WriteData(const std::vector<uint8_t>& payload);
  FirmwareAnswer StartAuto(const std::vector<uint8_t>& payload);

  std::array<uint8_t, wire::kMemorySize> memory_{};
  std::array<std::array<uint8_t, wire::kProtectEntrySize>, wire::kProtectEntries> protect_{};
  std::array<uint8_t, wire::kVersionDataLength> versionBytes_{};
  uint16_t identityWord_ = 0;
  uint16_t autoInterval_ = 0;
  bool autoRunning_ = false;
  uint32_t resetCount_ = 0;
};

}  // namespace zel::sim
