// The Win32 device path of a COM port, "\\.\COMn". Kept apart from the SetupAPI source so that
// it is built and tested on every platform.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

// "\\.\COM" and the number in decimal without leading zeros: port 7 gives "\\.\COM7". Every
// 32-bit number has a name; the connection opens names of any length the platform opens.
std::string ComDevicePath(uint32_t portNumber);

}  // namespace zel
