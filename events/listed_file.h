// SPDX-License-Identifier: MIT
// Which listed locations are files the monitor watches, and whether one is there now.
#pragma once

#include <string>

namespace zel::events {

// A device path (/dev/ttyACM3, a link a test made): not a network location, not a COM name, not
// malformed. Only such a location can arrive and leave; the others are always present.
bool IsWatchedFile(const std::string& location);

// The file exists, a symbolic link counting only while its target does (a dangling link is a
// board that left).
bool FileIsPresent(const std::string& location);

}  // namespace zel::events
