// SPDX-License-Identifier: MIT
// EnumBoard: the one discovery operation. It walks the present USB devices, then the locations
// listed in ZELPORT_DEVICES (listed_locations.h), counts the boards in that order and, when asked
// for one by index, opens that board's location as a new connection.
#pragma once

#include <cstdint>
#include <string>

#include "nfsser.h"

namespace zel {

// Result of EnumBoard when the requested board was found but its port failed to open: the
// pointer with all bits set, never the address of a connection.
inline NFSSER* const kEnumOpenFailed = reinterpret_cast<NFSSER*>(~uintptr_t{0});

// Fixed line settings of a board's port.
inline constexpr uint32_t kBoardBaudRate = 115200;
inline constexpr uint32_t kBoardParityMode = 0;  // no parity
inline constexpr uint8_t kBoardByteSize = 8;

// The line written to standard output when the device list cannot be made.
inline constexpr char kNoDeviceListMessage[] = "No HDEVINFO available for USB\n";

// index -1 counts only. Returns a new open connection (the caller owns it and ends it with
// DisConnect and NFSSER::Destroy), kEnumOpenFailed, or null (nothing requested, or no board at
// that index). *count gets the number of boards before the requested one when it was found, else
// the number of boards (the machine's, 0 without a device list, plus the listed locations); a
// null count is not written.
NFSSER* EnumBoard(int32_t index, int32_t* count) noexcept;

// EnumBoard's walk without the open: the count it reports and, when a board has that index (never
// for -1), the location it would open. Nothing found, and no count, when memory runs out. With
// ZELPORT_DISCOVERY=thread a count (-1) keeps its list for the calling thread, and an index is
// then looked up in that list rather than walked (counted_boards.h).
struct BoardSearch {
  int32_t count = 0;
  bool found = false;
  std::string location;
};
BoardSearch FindBoard(int32_t index) noexcept;

}  // namespace zel
