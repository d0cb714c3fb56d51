// The Windows device source: the present USB devices as SetupAPI and the configuration manager
// list them. Implemented in setupapi_source_win32.cpp, built only on Windows.
#pragma once

#include "device_source.h"

namespace zel {

// The process-wide SetupAPI source; PlatformDeviceSource() returns it on Windows.
DeviceSource& SetupApiDeviceSource();

}  // namespace zel
