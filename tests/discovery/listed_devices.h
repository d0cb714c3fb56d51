// SPDX-License-Identifier: MIT
// A device source for tests: it lists the records it was given, names the ports it is told to,
// and can play a platform that cannot make a device list at all.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "device_source.h"

namespace zel {

inline bool operator==(const DeviceRecord& a, const DeviceRecord& b) {
  return std::tie(a.instanceId, a.service, a.setupClass, a.friendlyName) ==
         std::tie(b.instanceId, b.service, b.setupClass, b.friendlyName);
}

inline void PrintTo(const DeviceRecord& record, std::ostream* out) {
  const auto show = [out](const std::optional<std::string>& text) {
    *out << (text ? "\"" + *text + "\"" : std::string("(unreadable)"));
  };
  *out << "{";
  show(record.instanceId);
  *out << ", ";
  show(record.service);
  *out << ", ";
  show(record.setupClass);
  *out << ", ";
  show(record.friendlyName);
  *out << "}";
}

namespace test {

// A device that passes every test of a board, on COM port `port`.
inline DeviceRecord BoardRecord(uint32_t port, const std::string& serial = "0001") {
  return {"USB\\VID_7F3E&PID_5A0C\\" + serial, "usbser", "Ports", "Board (COM" + std::to_string(port) + ")"};
}

// Devices that carry the board's IDs (or nearly) but fail one test each: never boards.
inline std::vector<DeviceRecord> LookAlikes() {
  DeviceRecord otherService = BoardRecord(20);
  otherService.service = "usbser2";
  DeviceRecord otherClass = BoardRecord(21);
  otherClass.setupClass = "Modem";
  DeviceRecord comFirst = BoardRecord(22);
  comFirst.friendlyName = "(COM22)";
  DeviceRecord lowerCase = BoardRecord(23);
  lowerCase.instanceId = "USB\\vid_7f3e&pid_5a0c\\1";
  DeviceRecord longVendor = BoardRecord(24);
  longVendor.instanceId = "USB\\VID_7F3E0&PID_5A0C\\1";
  DeviceRecord noProduct = BoardRecord(25);
  noProduct.instanceId = "USB\\VID_7F3E\\1";
  DeviceRecord unreadable = BoardRecord(26);
  unreadable.service.reset();
  return {otherService, otherClass, comFirst, lowerCase, longVendor, noProduct, unreadable};
}

// Boards on ports 4, 5 and 6 with the look-alikes between and around them.
inline std::vector<DeviceRecord> ThreeBoardsAmongOthers() {
  std::vector<DeviceRecord> devices = LookAlikes();
  devices.insert(devices.begin() + 1, BoardRecord(4, "A"));
  devices.insert(devices.begin() + 4, BoardRecord(5, "B"));
  DeviceRecord spaced = BoardRecord(6, "C");
  spaced.friendlyName = "Board (COM 6)";  // white space before the digits still names port 6
  devices.push_back(spaced);
  return devices;
}

class ListedDevices final : public DeviceSource {
 public:
  std::vector<DeviceRecord> devices;
  bool obtainable = true;
  // Ports above this have no name; named ports not in `paths` get a path that does not exist.
  uint32_t highestNamedPort = 255;
  std::map<uint32_t, std::string> paths;
  std::vector<uint32_t> pathsAsked;

  bool ListDevices(std::vector<DeviceRecord>& out) override {
    if (!obtainable) return false;
    out = devices;
    return true;
  }

  bool DevicePath(uint32_t portNumber, std::string& path) override {
    pathsAsked.push_back(portNumber);
    if (portNumber > highestNamedPort) return false;
    const auto named = paths.find(portNumber);
    path =
        named != paths.end() ? named->second : "/nonexistent-zel-discovery/COM" + std::to_string(portNumber);
    return true;
  }
};

// Installs a source for the lifetime of a test and puts the platform's back afterwards.
class ScopedDeviceSource {
 public:
  explicit ScopedDeviceSource(DeviceSource& source) { SetDeviceSource(&source); }
  ~ScopedDeviceSource() { SetDeviceSource(nullptr); }
  ScopedDeviceSource(const ScopedDeviceSource&) = delete;
  ScopedDeviceSource& operator=(const ScopedDeviceSource&) = delete;
};

}  // namespace test
}  // namespace zel
