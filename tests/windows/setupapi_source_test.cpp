// SPDX-License-Identifier: MIT
// The SetupAPI source on the system it runs on. Under wine no USB board is present, so discovery
// through the platform's source counts none; on Windows the records are checked for their form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_source.h"
#include "enum_board.h"
#include "setupapi_source.h"
#include "wine_detect.h"

namespace zel::wintest {
namespace {

TEST(SetupApiSource, ListsPresentUsbDevicesWithTheirIds) {
  std::vector<DeviceRecord> devices;
  if (!SetupApiDeviceSource().ListDevices(devices)) {
    GTEST_SKIP() << "this system makes no USB device list";
  }
  for (const DeviceRecord& device : devices) {
    // Enumerator "USB": every instance ID the configuration manager gives starts with it.
    if (device.instanceId) {
      EXPECT_EQ(device.instanceId->rfind("USB\\", 0), 0u) << *device.instanceId;
    }
  }
  if (RunningUnderWine()) {
    EXPECT_TRUE(devices.empty()) << "wine lists no USB devices";
  }
}

TEST(SetupApiSource, NamesComPortsAsDevicePaths) {
  std::string path;
  ASSERT_TRUE(SetupApiDeviceSource().DevicePath(7, path));
  EXPECT_EQ(path, "\\\\.\\COM7");
  ASSERT_TRUE(SetupApiDeviceSource().DevicePath(123, path));
  EXPECT_EQ(path, "\\\\.\\COM123");
}

TEST(SetupApiSource, IsThePlatformSourceOfDiscovery) {
  EXPECT_EQ(&PlatformDeviceSource(), &SetupApiDeviceSource());
  if (!RunningUnderWine()) GTEST_SKIP() << "boards may be plugged in here";
  SetDeviceSource(nullptr);
  int32_t count = -7;
  EXPECT_EQ(EnumBoard(-1, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(EnumBoard(0, &count), nullptr);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace zel::wintest
