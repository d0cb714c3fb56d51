/*
 * Formats a COM port number as a Win32 device path.
 */
#include "com_device_path.h"

namespace zel {

// Each escaped pair is one backslash, so 12 gives \\.\COM12.
std::string ComDevicePath(uint32_t portNumber) { return "\\\\.\\COM" + std::to_string(portNumber); }

}  // namespace zel
