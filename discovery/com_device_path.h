// The Win32 device path of a COM port, "\\.\COMn". Kept apart from the SetupAPI source so that
// it is built and tested on every platform.
#pragma once

#include <cstdint>
#include <string>

namespace zel {

// "\\.\COM" and the number in decimal without leading zeros: port 7 gives "\\.\COM7" (8
// characters). Numbers of 100 and above are named too: the connection takes names of any
// length the platform opens, so they are not cut to fit a 9-character field.
std::string ComDevicePath(uint32_t portNumber);

}  // namespace zel
