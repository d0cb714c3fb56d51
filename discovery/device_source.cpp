// SPDX-License-Identifier: MIT
#include "device_source.h"

#include <atomic>

#if defined(_WIN32)
#include "setupapi_source.h"
#elif defined(__linux__)
#include "sysfs_source_linux.h"
#endif

namespace zel {
namespace {

// Installed by SetDeviceSource; null means the platform's. Atomic because a test or tool may
// install a source while another thread enumerates.
std::atomic<DeviceSource*> installedSource{nullptr};

#if !defined(_WIN32) && !defined(__linux__)
// A platform without a device source of its own can list nothing.
class NoDeviceSource final : public DeviceSource {
 public:
  bool ListDevices(std::vector<DeviceRecord>&) override { return false; }
  bool DevicePath(uint32_t, std::string&) override { return false; }
};
#endif

}  // namespace

DeviceSource& PlatformDeviceSource() {
#if defined(_WIN32)
  return SetupApiDeviceSource();
#elif defined(__linux__)
  static SysfsDeviceSource source;
  return source;
#else
  static NoDeviceSource source;
  return source;
#endif
}

DeviceSource& CurrentDeviceSource() {
  DeviceSource* source = installedSource.load(std::memory_order_acquire);
  return source != nullptr ? *source : PlatformDeviceSource();
}

void SetDeviceSource(DeviceSource* source) { installedSource.store(source, std::memory_order_release); }

}  // namespace zel
