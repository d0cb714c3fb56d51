// SPDX-License-Identifier: MIT
#include "virtual_board_source.h"

#include <charconv>

namespace zel::sim {

namespace {

// The number after the last "(COM" of a friendly name, 0 when there is none.
uint32_t PortNumberOf(const std::optional<std::string>& friendlyName) {
  if (!friendlyName) return 0;
  const size_t at = friendlyName->rfind("(COM");
  if (at == std::string::npos) return 0;
  // Parsing starts after the four characters of "(COM" and stops at the first non-digit, so
  // "Virtual board (COM12)" gives 12. No digits, or a number beyond 32 bits, gives 0.
  const char* first = friendlyName->data() + at + 4;
  uint32_t number = 0;
  const auto result = std::from_chars(first, friendlyName->data() + friendlyName->size(), number);
  return result.ec == std::errc{} ? number : 0;
}

}  // namespace

uint32_t VirtualBoardSource::Add(VirtualBoard& board) {
  std::lock_guard lock(mutex_);
  const uint32_t port = ++boardCount_;
  const std::string number = std::to_string(port);
  Entry entry;
  // Zeros pad the number to four digits: 7 ends in SIM0007, 12345 in SIM12345. The size test keeps
  // the unsigned subtraction from wrapping.
  entry.record.instanceId =
      "USB\\VID_7F3E&PID_5A0C\\SIM" + std::string(number.size() < 4 ? 4 - number.size() : 0, '0') + number;
  entry.record.service = "usbser";
  entry.record.setupClass = "Ports";
  entry.record.friendlyName = "Virtual board (COM" + number + ")";
  entry.portNumber = port;
  entry.board = &board;
  entries_.push_back(std::move(entry));
  return port;
}

void VirtualBoardSource::AddRecord(DeviceRecord record, std::string devicePath) {
  std::lock_guard lock(mutex_);
  Entry entry;
  // Read before the move below takes the record's text away. Without a path the port stays 0,
  // which DevicePath never matches.
  entry.portNumber = devicePath.empty() ? 0 : PortNumberOf(record.friendlyName);
  entry.record = std::move(record);
  entry.devicePath = std::move(devicePath);
  entries_.push_back(std::move(entry));
}

void VirtualBoardSource::SetUnobtainable(bool unobtainable) {
  std::lock_guard lock(mutex_);
  unobtainable_ = unobtainable;
}

void VirtualBoardSource::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  boardCount_ = 0;
  unobtainable_ = false;
}

bool VirtualBoardSource::ListDevices(std::vector<DeviceRecord>& devices) {
  std::lock_guard lock(mutex_);
  // Emptied before the check, so a failed call leaves no devices from an earlier one.
  devices.clear();
  if (unobtainable_) return false;
  for (const Entry& entry : entries_) devices.push_back(entry.record);
  return true;
}

bool VirtualBoardSource::DevicePath(uint32_t portNumber, std::string& path) {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : entries_) {
    // 0 stands for an unknown port, so asking for 0 finds nothing, even among entries that hold 0.
    if (portNumber == 0 || entry.portNumber != portNumber) continue;
    // The first match decides: when its path is empty, later entries with the same number are not
    // tried.
    path = entry.board ? entry.board->SlavePath() : entry.devicePath;
    // A stopped board has no line, as an unplugged one has no port: it is not counted.
    return !path.empty();
  }
  return false;
}

}  // namespace zel::sim
