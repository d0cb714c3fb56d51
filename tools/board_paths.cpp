#include "board_paths.h"

#include <vector>

#include "board_rules.h"
#include "device_source.h"

namespace zelctl {

std::optional<std::string> BoardDevicePath(zel::DeviceSource& source, int32_t index) {
  if (index < 0) return std::nullopt;
  std::vector<zel::DeviceRecord> devices;
  if (!source.ListDevices(devices)) return std::nullopt;
  // The same rules and order as discovery, so index N here is the board ZelOpenHandle(N) opens.
  int32_t boardsSeen = 0;
  for (const zel::DeviceRecord& device : devices) {
    const std::optional<uint32_t> port = zel::BoardPortNumber(device);
    if (!port) continue;
    if (boardsSeen++ != index) continue;
    std::string path;
    if (!source.DevicePath(*port, path)) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

}  // namespace zelctl
