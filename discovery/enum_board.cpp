#include "enum_board.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board_rules.h"
#include "device_source.h"

namespace zel {
namespace {

NFSSER* OpenBoardPort(const std::string& path) noexcept {
  NFSSER* connection = NFSSER::Create(0);
  // Without memory for the connection the board is as unusable as one whose port will not open.
  if (connection == nullptr) return kEnumOpenFailed;
  if (connection->Connect(path.c_str(), kBoardBaudRate, kBoardParityMode, kBoardByteSize) !=
      kOpenOk) {
    // A failed Connect started no reader thread, so there is nothing to DisConnect.
    NFSSER::Destroy(connection);
    return kEnumOpenFailed;
  }
  return connection;
}

}  // namespace

NFSSER* EnumBoard(int32_t index, int32_t* count) noexcept {
  if (count != nullptr) *count = 0;
  int32_t boards = 0;
  std::string requestedPath;
  bool found = false;
  // Device lists and texts are allocated; running out of memory while walking them ends the
  // walk as if no board were present, and nothing escapes to the caller.
  try {
    DeviceSource& source = CurrentDeviceSource();
    std::vector<DeviceRecord> devices;
    if (!source.ListDevices(devices)) {
      std::fputs(kNoDeviceListMessage, stdout);
      std::fflush(stdout);
      return nullptr;
    }
    for (const DeviceRecord& device : devices) {
      const std::optional<uint32_t> port = BoardPortNumber(device);
      if (!port) continue;
      // A number the platform cannot name is no port of a board, so the device is not counted.
      std::string path;
      if (!source.DevicePath(*port, path)) continue;
      if (boards == index) {
        requestedPath = std::move(path);
        found = true;
        break;
      }
      ++boards;
    }
  } catch (...) {
    return nullptr;
  }
  if (count != nullptr) *count = boards;

  if (index == -1 || !found) return nullptr;
  return OpenBoardPort(requestedPath);
}

}  // namespace zel
