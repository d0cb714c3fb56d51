// SPDX-License-Identifier: MIT
// The Linux device source: the USB serial ports that sysfs lists under class/tty, described with
// the same facts the board rules read everywhere (instance ID, service, setup class, friendly
// name). A port served by cdc_acm gets the service "usbser"; any other driver keeps its own name
// and so is never taken for a board. Port n is the device <devRoot>/ttyACMn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_source.h"

namespace zel {

class SysfsDeviceSource final : public DeviceSource {
 public:
  // The roots are parameters so that tests can point the source at a fake tree.
  explicit SysfsDeviceSource(std::string sysRoot = "/sys", std::string devRoot = "/dev");

  // The USB ttys in ascending tty number; false when <sysRoot>/class/tty cannot be read.
  bool ListDevices(std::vector<DeviceRecord>& devices) override;
  // <devRoot>/ttyACMn; every 32-bit number has a name.
  bool DevicePath(uint32_t portNumber, std::string& path) override;

 private:
  std::string sysRoot_;
  std::string devRoot_;
};

}  // namespace zel
