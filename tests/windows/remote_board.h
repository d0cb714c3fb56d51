// SPDX-License-Identifier: MIT
// A virtual board served by zelsim on Linux, seen from a Windows test under wine: the library
// reaches it as COM port n, and the test scripts it through zelsim's control channel (two FIFOs,
// sim/control_channel.h), which wine opens by their Unix paths.
//
// The boards come from the environment, set by scripts/windows-test.sh:
//   ZEL_WINE_BOARDS="5=/path/board0.ctl;6=/path/board1.ctl"   (COM number = control FIFO)
//   ZEL_WINE_SPARE_BOARD="7=/path/board2.ctl"   a board that a test may unplug for good
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "device_source.h"

namespace zel::wintest {

struct RemoteBoardInfo {
  uint32_t comPort = 0;
  std::string controlPath;
};

// The boards of ZEL_WINE_BOARDS (or of another variable of the same form), in the order given;
// empty when the variable is not set.
std::vector<RemoteBoardInfo> RemoteBoardsFromEnvironment(const char* variable = "ZEL_WINE_BOARDS");

class RemoteBoard;
// One RemoteBoard per board of ZEL_WINE_BOARDS, made on first use and kept for the whole test
// program: its control channel is opened once, so no test waits for zelsim to take a new client.
const std::vector<RemoteBoard*>& RemoteBoards();

class RemoteBoard {
 public:
  explicit RemoteBoard(RemoteBoardInfo info);
  ~RemoteBoard();
  RemoteBoard(const RemoteBoard&) = delete;
  RemoteBoard& operator=(const RemoteBoard&) = delete;

  uint32_t ComPort() const { return info_.comPort; }

  // Sends one command line and returns the reply line; "error channel" when the channel failed.
  std::string Command(const std::string& line);
  // Command() that must answer "ok[ ...]"; returns what follows "ok " (empty for a bare ok).
  std::string Ok(const std::string& line);

  // Convenience over the commands.
  uint16_t Word(uint16_t address) {
    return static_cast<uint16_t>(std::stoul(Ok("word " + std::to_string(address))));
  }
  void SetWord(uint16_t address, uint16_t value) {
    Ok("set-word " + std::to_string(address) + " " + std::to_string(value));
  }
  // The requests received so far as (command, sequence), oldest first.
  std::vector<std::pair<uint8_t, uint16_t>> Requests();
  void ClearRequests() { Ok("clear-requests"); }
  // The sequence number the next request of a connection carries, while the board kept every
  // request of that connection.
  uint16_t NextSequence();

 private:
  bool EnsureOpen();

  RemoteBoardInfo info_;
  std::FILE* commands_ = nullptr;
  std::FILE* replies_ = nullptr;
};

// Lists the remote boards as the library's discovery sees real ones: instance ID
// "USB\VID_7F3E&PID_5A0C\WINE000n", service "usbser", class "Ports", friendly name
// "Virtual board (COMn)", and the device path "\\.\COMn".
class RemoteBoardSource final : public DeviceSource {
 public:
  explicit RemoteBoardSource(std::vector<RemoteBoardInfo> boards) : boards_(std::move(boards)) {}
  bool ListDevices(std::vector<DeviceRecord>& devices) override;
  bool DevicePath(uint32_t portNumber, std::string& path) override;

 private:
  std::vector<RemoteBoardInfo> boards_;
};

}  // namespace zel::wintest
