// SPDX-License-Identifier: MIT
// A device source that lists virtual boards (and any other device records a test wants) in
// place of the platform's USB devices, for tests and demos.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device_source.h"
#include "virtual_board.h"

namespace zel::sim {

class VirtualBoardSource : public zel::DeviceSource {
 public:
  // Lists the board after everything added before; returns its COM port number (1, 2, ...: one
  // more than the boards added before it). Its record is instance id
  // "USB\VID_7F3E&PID_5A0C\SIM000n", service "usbser", class "Ports", friendly name
  // "Virtual board (COMn)", and DevicePath(n) is its slave path at the time of the call (none
  // while the board is stopped, so the library counts it as gone). The board must outlive its
  // listing.
  uint32_t Add(VirtualBoard& board);
  // Lists an arbitrary device. When `devicePath` is given, DevicePath of the port number in the
  // record's friendly name, "(COMn)", gives it.
  void AddRecord(DeviceRecord record, std::string devicePath = {});
  // While set, ListDevices reports that no device list can be made.
  void SetUnobtainable(bool unobtainable);
  // Forgets every board and record; board numbering starts again at 1.
  void Clear();

  bool ListDevices(std::vector<DeviceRecord>& devices) override;
  // The first listed entry with that port number names the path; false when none does.
  bool DevicePath(uint32_t portNumber, std::string& path) override;

 private:
  struct Entry {
    DeviceRecord record;
    uint32_t portNumber = 0;        // 0: none known
    VirtualBoard* board = nullptr;  // the path comes from the board when set
    std::string devicePath;
  };

  std::mutex mutex_;
  std::vector<Entry> entries_;
  uint32_t boardCount_ = 0;
  bool unobtainable_ = false;
};

}  // namespace zel::sim
