// SPDX-License-Identifier: MIT
// The device-source seam of board discovery: where the list of present USB devices comes from
// and how a COM port number becomes the path that NFSSER::Connect opens. The platform's source
// is the default; tests and in-tree tools may put another one in its place (internal, never
// exported from the shared library).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel {

// The facts discovery reads about one present USB device. A property that could not be read is
// empty (std::nullopt) and counts as a mismatch. List order is the order of the vector.
struct DeviceRecord {
  std::optional<std::string> instanceId;    // e.g. "USB\VID_7F3E&PID_5A0C\0001"
  std::optional<std::string> service;       // e.g. "usbser"
  std::optional<std::string> setupClass;    // e.g. "Ports"
  std::optional<std::string> friendlyName;  // e.g. "Board (COM7)"
  // The USB interface the port belongs to (sysfs bInterfaceNumber; the MI_xx token of a
  // composite device's instance ID on Windows). The board rules do not read it.
  std::optional<int32_t> interfaceNumber = std::nullopt;
};

class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // Fills the devices present now, in one stable order. False when no list can be made.
  virtual bool ListDevices(std::vector<DeviceRecord>& devices) = 0;
  // The device path of COM port number portNumber; false when the platform cannot name it.
  virtual bool DevicePath(uint32_t portNumber, std::string& path) = 0;
};

// The platform's own source (sysfs on Linux, SetupAPI on Windows).
DeviceSource& PlatformDeviceSource();
// The source discovery uses now.
DeviceSource& CurrentDeviceSource();
// Puts another source in place of the platform's; nullptr restores the platform's. The caller
// keeps the source alive while it is installed.
void SetDeviceSource(DeviceSource* source);

}  // namespace zel
