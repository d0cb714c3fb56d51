// SPDX-License-Identifier: MIT
// Board locations the user lists for discovery, read from the environment at every discovery:
// ZELPORT_DEVICES holds locations separated by ';' (a device path, a COM name,
// socket://HOST:PORT, rfc2217://HOST:PORT), and ZELPORT_SCAN=0 leaves the machine's own boards
// out of the list.
#pragma once

#include <string>
#include <vector>

namespace zel {

inline constexpr char kListedLocationsVariable[] = "ZELPORT_DEVICES";
inline constexpr char kScanMachineVariable[] = "ZELPORT_SCAN";

// The locations of a ZELPORT_DEVICES text in the order given. Blanks around an entry are dropped
// (so "a; b" lists "b", not " b"), and entries that are empty then are ignored. Nothing else is
// checked here: a location that cannot be reached fails when it is opened, like any board.
std::vector<std::string> SplitLocations(const char* text);

// The locations listed in the environment now; none when the variable is not set.
std::vector<std::string> ListedLocations();

// False only when ZELPORT_SCAN is "0" (blanks around it allowed); any other value, or none,
// keeps the machine's own boards in the list.
bool ScanMachineBoards();

}  // namespace zel
