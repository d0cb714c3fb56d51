#include "port_device_source.h"

namespace zelctl {
namespace {
// The one board is listed on this port number; DevicePath maps it back to the user's path.
constexpr uint32_t kPortNumber = 1;
}  // namespace

PortDeviceSource::PortDeviceSource(std::string devicePath) : devicePath_(std::move(devicePath)) {}

bool PortDeviceSource::ListDevices(std::vector<zel::DeviceRecord>& devices) {
  devices.clear();
  zel::DeviceRecord board;
  board.instanceId = "USB\\VID_7F3E&PID_5A0C\\ZELCTL";
  board.service = "usbser";
  board.setupClass = "Ports";
  board.friendlyName = "Board given with --port (COM" + std::to_string(kPortNumber) + ")";
  devices.push_back(std::move(board));
  return true;
}

bool PortDeviceSource::DevicePath(uint32_t portNumber, std::string& path) {
  if (portNumber != kPortNumber) return false;
  path = devicePath_;
  return true;
}

}  // namespace zelctl
