// SPDX-License-Identifier: MIT
#include "enum_board.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "board_rules.h"
#include "counted_boards.h"
#include "device_source.h"
#include "listed_locations.h"

namespace zel {
namespace {

NFSSER* OpenBoardPort(const std::string& path) noexcept {
  NFSSER* connection = NFSSER::Create(0);
  // Without memory for the connection the board is as unusable as one whose port will not open.
  if (connection == nullptr) return kEnumOpenFailed;
  if (connection->Connect(path.c_str(), kBoardBaudRate, kBoardParityMode, kBoardByteSize) != kOpenOk) {
    // A failed Connect started no reader thread, so there is nothing to DisConnect.
    NFSSER::Destroy(connection);
    return kEnumOpenFailed;
  }
  return connection;
}

// Board `index` of the list this thread counted last (counted_boards.h).
BoardSearch FindCountedBoard(const std::vector<std::string>& counted, int32_t index) noexcept {
  const auto boards = static_cast<int32_t>(counted.size());
  if (index < 0 || index >= boards) return {boards, false, {}};
  try {
    return {index, true, counted[static_cast<size_t>(index)]};
  } catch (...) {
    return {};
  }
}

}  // namespace

BoardSearch FindBoard(int32_t index) noexcept {
  // With lists per thread a count keeps what it walks, and a thread that counted opens from that.
  const bool counting = index == -1 && CountsPerThread();
  if (index != -1 && CountsPerThread()) {
    if (const std::vector<std::string>* counted = CountedBoards()) return FindCountedBoard(*counted, index);
  }
  int32_t boards = 0;
  std::string requestedPath;
  bool found = false;
  std::vector<std::string> walked;  // a count's list, kept for its thread
  // Device lists and texts are allocated; running out of memory while walking them ends the
  // walk as if no board were present, and nothing escapes to the caller.
  try {
    if (ScanMachineBoards()) {
      DeviceSource& source = CurrentDeviceSource();
      std::vector<DeviceRecord> devices;
      if (!source.ListDevices(devices)) {
        std::fputs(kNoDeviceListMessage, stdout);
        std::fflush(stdout);
        // Without a device list the machine adds no board; the listed locations still count, so
        // that a user who lists boards reaches them whatever became of the machine's list.
        devices.clear();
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
        if (counting) walked.push_back(std::move(path));
        ++boards;
      }
    }
    // Each listed location is a board, after the machine's own, in the order given; whether a
    // board answers there is found out when it is opened, as for a port found on the machine.
    if (!found) {
      for (std::string& location : ListedLocations()) {
        if (boards == index) {
          requestedPath = std::move(location);
          found = true;
          break;
        }
        if (counting) walked.push_back(std::move(location));
        ++boards;
      }
    }
  } catch (...) {
    return {};
  }
  if (counting) KeepCountedBoards(std::move(walked));
  return {boards, found && index != -1, std::move(requestedPath)};
}

NFSSER* EnumBoard(int32_t index, int32_t* count) noexcept {
  BoardSearch search = FindBoard(index);
  if (count != nullptr) *count = search.count;
  if (!search.found) return nullptr;
  return OpenBoardPort(search.location);
}

}  // namespace zel
