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
  return {"USB\\VID_7F3E&PID_5A0C\\" + serial, "usbser", "Ports",
          "Board (COM" + std::to_string(port) + ")"};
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
    path = named != paths.end() ? named->second
                                : "/nonexistent-zel-discovery/COM" + std::to_string(portNumber);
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
