// A device source that shows exactly one board, reached at a device path the user names
// (zelctl --port PATH), so zelctl can talk to a board that discovery would not list, such as a
// zelsim pseudo-terminal.
#pragma once

#include <string>

#include "device_source.h"

namespace zelctl {

class PortDeviceSource final : public zel::DeviceSource {
 public:
  explicit PortDeviceSource(std::string devicePath);
  bool ListDevices(std::vector<zel::DeviceRecord>& devices) override;
  bool DevicePath(uint32_t portNumber, std::string& path) override;

 private:
  std::string devicePath_;
};

}  // namespace zelctl
