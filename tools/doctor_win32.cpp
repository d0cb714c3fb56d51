// SPDX-License-Identifier: MIT
// zelctl doctor on Windows: the board's COM ports as SetupAPI lists them, the driver bound to
// each, and whether another program has one open. A port is tried with an exclusive open, which
// fails at once while another program holds it, so nothing held is ever taken; Windows does not
// say which program holds it without administrator tools.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "doctor.h"
#include "platform.h"
#include "tool_internals.h"

namespace zelctl {
namespace {

// Ok, or the reason the port cannot be opened now.
Finding TryPort(const std::string& name, const std::string& check) {
  const std::string path = OpenableLocation(name);
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return {Finding::Status::Ok, check, name + " is there and free", ""};
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {Finding::Status::Problem, check, name + " does not exist",
              "plug the board in; Device Manager > Ports (COM & LPT) lists the COM ports"};
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return {
          Finding::Status::Problem, check, name + " is in use by another program",
          "close the program using it (Resource Monitor > CPU > Associated Handles, search " + name + ")"};
    default:
      return {Finding::Status::Problem, check,
              name + " cannot be opened: Windows error " + std::to_string(GetLastError()), ""};
  }
}

}  // namespace

UserIdentity CurrentUser() { return {}; }

Holders HoldersOf(const std::string& /*path*/, const SystemPaths& /*paths*/) { return {}; }

// A COM port opens for one program at a time, so TryPort's open already tells.
std::optional<int> LockerOf(const std::string& /*path*/, const SystemPaths& /*paths*/) {
  return std::nullopt;
}

bool NameResolves(const char* host, uint16_t port) {
  addrinfo* addresses = zel::LookUpAddresses(host, port, zel::kConnectBoundMs);
  if (addresses == nullptr) return false;
  freeaddrinfo(addresses);
  return true;
}

std::vector<Finding> CheckMachine(const SystemPaths& /*paths*/, const UserIdentity& /*user*/,
                                  std::vector<std::string>& devicePaths, bool scanning) {
  std::vector<Finding> findings;
  zel::DeviceSource& source = zel::PlatformDeviceSource();
  std::vector<zel::DeviceRecord> records;
  if (!source.ListDevices(records)) {
    findings.push_back(
        {Finding::Status::NotChecked, "usb", "Windows gave no list of USB devices (SetupAPI)", ""});
    return findings;
  }
  for (const zel::DeviceRecord& record : records) {
    if (!record.instanceId || !zel::HasBoardIdTokens(*record.instanceId)) continue;
    if (!zel::HasBoardDriver(record.service.value_or(""), record.setupClass.value_or(""))) {
      findings.push_back({Finding::Status::Problem, "driver",
                          *record.instanceId + " has driver " + record.service.value_or("none") + " (class " +
                              record.setupClass.value_or("none") +
                              "), not the USB serial driver usbser (Ports)",
                          "Device Manager > the board > Update driver > USB Serial Device"});
      continue;
    }
    const std::optional<uint32_t> port = zel::BoardPortNumber(record);
    if (!port) {
      findings.push_back(
          {Finding::Status::Problem, "com-port",
           *record.instanceId + " has no COM port in its name (" + record.friendlyName.value_or("none") + ")",
           "re-plug the board; Device Manager > Ports (COM & LPT) should list it"});
      continue;
    }
    const std::string name = "COM" + std::to_string(*port);
    devicePaths.push_back(zel::ComDevicePath(*port));
    if (!scanning) continue;  // only listed locations are in use: the COM port is left alone
    findings.push_back({Finding::Status::Ok, "usb",
                        "a board (" + *record.instanceId + ") on " + name + ", driver usbser", ""});
    findings.push_back(TryPort(name, "in-use"));
  }
  if (!scanning) return {};
  if (devicePaths.empty() && findings.empty()) {
    findings.push_back({Finding::Status::Warning, "usb",
                        "no USB device with the board's identity (VID_7F3E&PID_5A0C) is present",
                        "plug the board in; Device Manager lists it under Ports (COM & LPT)"});
  }
  return findings;
}

Finding CheckListedDevice(const std::string& location, const SystemPaths& /*paths*/,
                          const UserIdentity& /*user*/) {
  Finding finding = TryPort(DisplayedLocation(location), "ZELPORT_DEVICES");
  return finding;
}

}  // namespace zelctl
