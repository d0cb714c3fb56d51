// SPDX-License-Identifier: MIT
// The Windows device source: the present USB devices as SetupAPI and the configuration manager
// list them. Implemented in setupapi_source_win32.cpp, built only on Windows.
#pragma once

#include "device_source.h"

namespace zel {

// The process-wide SetupAPI source; PlatformDeviceSource() returns it on Windows. It lists every
// present USB device (SetupDiGetClassDevsA with enumerator "USB", DIGCF_ALLCLASSES |
// DIGCF_PRESENT) in member order, a property that cannot be read left empty, and names port n
// with ComDevicePath(n) (board_rules.h).
DeviceSource& SetupApiDeviceSource();

}  // namespace zel
