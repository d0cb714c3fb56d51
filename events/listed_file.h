// SPDX-License-Identifier: MIT
// Which listed locations are files the monitor watches, and whether one is there now. What counts
// as watched is the platform's (listed_file_posix.cpp, listed_file_win32.cpp); the COM-name rule
// is shared.
#pragma once

#include <string>

namespace zel::events {

// COM7 or \\.\COM7, any case: a Windows port name.
bool IsComName(const std::string& location);

// A location that can arrive and leave; the others are always present. POSIX: a device path
// (/dev/ttyACM3, a link a test made), not a network location, not a COM name, not malformed.
// Windows: a COM name, or a path outside the device namespace (C:\..., a mapped drive).
bool IsWatchedFile(const std::string& location);

// Whether a watched location is there now. A file exists, a symbolic link counting only while its
// target does (a dangling link is a board that left); on Windows a COM name is there while the
// system defines the port's name.
bool FileIsPresent(const std::string& location);

}  // namespace zel::events
