// SPDX-License-Identifier: MIT
// The SetupAPI device source: every present USB device, of any setup class, in the order SetupAPI
// lists its members, with the instance ID from the configuration manager and the service, setup
// class and friendly name from the device's registry properties.
#include "setupapi_source.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board_rules.h"

namespace zel {
namespace {

// Buffer sizes the platform's limits call for: a device instance ID is at most 200 characters
// (MAX_DEVICE_ID_LEN); property texts get a generous 1024 bytes, and a longer one is unreadable.
constexpr ULONG kInstanceIdBufferSize = 260;
constexpr DWORD kPropertyBufferSize = 1024;

// Destroys the device list on every way out of ListDevices, an exception included.
class DeviceListGuard {
 public:
  explicit DeviceListGuard(HDEVINFO list) : list_(list) {}
  ~DeviceListGuard() { SetupDiDestroyDeviceInfoList(list_); }
  DeviceListGuard(const DeviceListGuard&) = delete;
  DeviceListGuard& operator=(const DeviceListGuard&) = delete;

 private:
  HDEVINFO list_;
};

std::optional<std::string> InstanceId(DEVINST instance) {
  char buffer[kInstanceIdBufferSize] = {};
  if (CM_Get_Device_IDA(instance, buffer, kInstanceIdBufferSize, 0) != CR_SUCCESS) return std::nullopt;
  // The ID is terminated when it fits; one that filled the buffer is cut at its end.
  return std::string(buffer, strnlen(buffer, kInstanceIdBufferSize));
}

// A text property, or empty when it cannot be read (absent, or longer than the buffer), which
// the rules count as a mismatch.
std::optional<std::string> TextProperty(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
  BYTE buffer[kPropertyBufferSize] = {};
  DWORD type = 0;  // not looked at: the three properties read here are texts
  DWORD size = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(list, &device, property, &type, buffer, kPropertyBufferSize, &size))
    return std::nullopt;
  // The reported size counts the terminating zero; the text is what comes before it.
  const char* text = reinterpret_cast<const char*>(buffer);
  const size_t limit = size < kPropertyBufferSize ? size : kPropertyBufferSize;
  return std::string(text, strnlen(text, limit));
}

class SetupApiSource final : public DeviceSource {
 public:
  bool ListDevices(std::vector<DeviceRecord>& devices) override {
    devices.clear();
    const HDEVINFO list = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (list == INVALID_HANDLE_VALUE) return false;
    DeviceListGuard guard(list);
    for (DWORD member = 0;; ++member) {
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof(device);
      if (!SetupDiEnumDeviceInfo(list, member, &device)) break;
      DeviceRecord record;
      record.instanceId = InstanceId(device.DevInst);
      record.service = TextProperty(list, device, SPDRP_SERVICE);
      record.setupClass = TextProperty(list, device, SPDRP_CLASS);
      record.friendlyName = TextProperty(list, device, SPDRP_FRIENDLYNAME);
      devices.push_back(std::move(record));
    }
    return true;
  }

  bool DevicePath(uint32_t portNumber, std::string& path) override {
    path = ComDevicePath(portNumber);
    return true;
  }
};

}  // namespace

DeviceSource& SetupApiDeviceSource() {
  static SetupApiSource source;
  return source;
}

}  // namespace zel
