// SPDX-License-Identifier: MIT
#include "board_list.h"

#include <charconv>
#include <string_view>

#include "board_rules.h"
#include "listed_locations.h"

namespace zel {
namespace {

// The value of the last "<prefix>xxxx" token between the separators "\#&".
std::optional<uint16_t> HexToken(std::string_view instanceId, std::string_view prefix) {
  std::optional<uint16_t> value;
  size_t start = 0;
  while (start <= instanceId.size()) {
    size_t end = instanceId.find_first_of("\\#&", start);
    if (end == std::string_view::npos) end = instanceId.size();
    const std::string_view token = instanceId.substr(start, end - start);
    if (token.size() == prefix.size() + 4 && token.substr(0, prefix.size()) == prefix) {
      uint16_t number = 0;
      const char* last = token.data() + token.size();
      const auto [stop, error] = std::from_chars(token.data() + prefix.size(), last, number, 16);
      if (error == std::errc() && stop == last) value = number;
    }
    start = end + 1;
  }
  return value;
}

}  // namespace

BoardList ListMachineBoards() {
  BoardList list;
  DeviceSource& source = CurrentDeviceSource();
  std::vector<DeviceRecord> devices;
  if (!source.ListDevices(devices)) {
    // Without a device list the machine adds no board; the listed locations still count, so
    // that a user who lists boards reaches them whatever became of the machine's list.
    list.deviceListMissing = true;
    devices.clear();
  }
  for (DeviceRecord& device : devices) {
    const std::optional<uint32_t> port = BoardPortNumber(device);
    if (!port) continue;
    // A number the platform cannot name is no port of a board, so the device is not counted.
    std::string path;
    if (!source.DevicePath(*port, path)) continue;
    list.boards.push_back({std::move(path), std::move(device)});
  }
  return list;
}

BoardList ListBoards() {
  BoardList list;
  if (ScanMachineBoards()) list = ListMachineBoards();
  // Each listed location is a board, after the machine's own, in the order given; whether a
  // board answers there is found out when it is opened, as for a port found on the machine.
  for (std::string& location : ListedLocations()) list.boards.push_back({std::move(location), std::nullopt});
  return list;
}

std::optional<UsbIdentity> UsbIdentityOf(const DeviceRecord& device) {
  if (!device.instanceId) return std::nullopt;
  const std::string_view id = *device.instanceId;
  const std::optional<uint16_t> vendor = HexToken(id, "VID_");
  const std::optional<uint16_t> product = HexToken(id, "PID_");
  if (!vendor || !product) return std::nullopt;
  const size_t lastSeparator = id.rfind('\\');
  UsbIdentity identity{*vendor, *product, {}};
  if (lastSeparator != std::string_view::npos) identity.serialNumber = id.substr(lastSeparator + 1);
  return identity;
}

}  // namespace zel
