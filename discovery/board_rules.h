// SPDX-License-Identifier: MIT
// How a board is recognised among the present USB devices: the vendor and product tokens of the
// instance ID, the driver service, the setup class and a COM port number in the friendly name;
// and the device path that port number names. Pure text rules, the same on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device_source.h"

namespace zel {

inline constexpr std::string_view kBoardVendorToken = "VID_7F3E";
inline constexpr std::string_view kBoardProductToken = "PID_5A0C";
inline constexpr std::string_view kBoardService = "usbser";
inline constexpr std::string_view kBoardSetupClass = "Ports";

// True when the instance ID, split at "\#&", carries the board's vendor and product tokens (the
// last token of each kind counts, compared case-sensitively).
bool HasBoardIdTokens(std::string_view instanceId);

// True when the driver service and the setup class are the board's, exactly.
bool HasBoardDriver(std::string_view service, std::string_view setupClass);

// The number after the first "(COM" of a friendly name, read as the standard unsigned decimal
// conversion reads it (leading white space and a sign accepted). Empty when "(COM" is missing or
// opens the name, or when no digit follows. The value is not cut down to any width.
std::optional<uint64_t> PortNumberInFriendlyName(std::string_view friendlyName);

// The COM port number of a device that passes all four tests, in their order; empty otherwise.
// A property that could not be read fails its test. Values above 32 bits are no port at all.
std::optional<uint32_t> BoardPortNumber(const DeviceRecord& device);

// The Win32 device path of a COM port: "\\.\COM" and the number in decimal without leading zeros
// (port 7 gives "\\.\COM7"). Every 32-bit number has a name, of any length the platform opens.
std::string ComDevicePath(uint32_t portNumber);

}  // namespace zel
