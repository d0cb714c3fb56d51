// SPDX-License-Identifier: MIT
// The walk every discovery takes: the machine's boards (through the device source, recognised by
// the board rules), then the locations listed in ZELPORT_DEVICES. FindBoard counts and picks from
// it; the events library diffs one walk against the last. Nothing is opened or printed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_source.h"

namespace zel {

struct ListedBoard {
  std::string location;                // what NFSSER::Connect and ZelOpenHandle's discovery open
  std::optional<DeviceRecord> device;  // the machine's device; empty for a listed location
};

// What one walk found, in discovery's order (index n is the board ZelOpenHandle(n) opens).
struct BoardList {
  std::vector<ListedBoard> boards;
  bool deviceListMissing = false;  // the source could make no device list, so the machine added none
};

// The whole walk, reading ZELPORT_SCAN and ZELPORT_DEVICES now. May throw std::bad_alloc;
// nothing else escapes.
BoardList ListBoards();

// The machine's part alone (what ListBoards gives before the listed locations, whatever
// ZELPORT_SCAN says), for a caller that read the environment once and walks again later.
BoardList ListMachineBoards();

// The USB identity in an instance ID "USB\VID_xxxx&PID_xxxx\serial" (the last token of each
// kind, as the board rules read them); empty when either number is missing or not 4 hex digits.
struct UsbIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serialNumber;  // the text after the last '\', "" when there is none
};
std::optional<UsbIdentity> UsbIdentityOf(const DeviceRecord& device);

}  // namespace zel
