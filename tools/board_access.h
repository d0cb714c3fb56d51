// SPDX-License-Identifier: MIT
// How zelctl reaches a board: where the boards are (the machine's own, one location given with
// --port, or an in-process virtual board with --sim), opening one with the reason when it
// fails, and block transfers of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "command_line.h"
#include "output.h"
#include "platform.h"
#include "zelport.h"

namespace zelctl {

inline constexpr uint32_t kMemoryBytes = 0x2400;    // the chip's memory, 0x0000 to 0x23FF
inline constexpr uint16_t kWordsPerExchange = 384;  // the most one ZelReadData/ZelWriteData carries

// Where the boards are. --port LOCATION and --sim both come down to one listed location:
// zelctl sets ZELPORT_SCAN=0 and ZELPORT_DEVICES=LOCATION for its own process, so the library
// sees that board alone, at index 0. --trace sets ZELPORT_TRACE.
class BoardPlace {
 public:
  BoardPlace();
  ~BoardPlace();
  BoardPlace(const BoardPlace&) = delete;
  BoardPlace& operator=(const BoardPlace&) = delete;

  // False, with the failure reported, when the virtual board cannot start.
  bool Prepare(const Options& options, Reporter& report);
  // The location of board `index` when zelctl named it itself (--port, --sim).
  std::optional<std::string> LocationOf(int32_t index) const;
  bool Explicit() const { return !location_.empty(); }
  bool Simulated() const { return simulated_; }

 private:
  std::unique_ptr<InProcessBoard> simBoard_;
  std::string location_;
  bool simulated_ = false;
};

// One board opened for the length of a command: opened by index, given the --timeout setting,
// and closed again on every path.
class OpenBoard {
 public:
  OpenBoard() = default;
  ~OpenBoard();
  OpenBoard(const OpenBoard&) = delete;
  OpenBoard& operator=(const OpenBoard&) = delete;

  // Opens board options.board; reports why (the system's reason where it has one) and returns
  // false when it cannot.
  bool Open(const Options& options, const BoardPlace& place, Reporter& report);
  // Closes the board. True when it is closed (or never was open); a failure is reported unless
  // the link was already lost, which the command has reported itself.
  bool Close(Reporter& report);
  ZelHandle handle() const { return handle_; }

 private:
  ZelHandle handle_ = ZEL_INVALID_HANDLE;
};

// Block reads and writes of any length within memory, split into exchanges of at most 384
// words, with a progress bar for long transfers on a terminal. bytes.size() must be even; the
// address is a byte address. False, with the failed call reported, when an exchange fails;
// `done` then counts the bytes transferred before it.
bool ReadBlock(ZelHandle board, uint32_t address, std::span<uint8_t> bytes, Reporter& report, size_t& done);
bool WriteBlock(ZelHandle board, uint32_t address, std::span<const uint8_t> bytes, Reporter& report,
                size_t& done);

}  // namespace zelctl
