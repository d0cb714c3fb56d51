// SPDX-License-Identifier: MIT
#include "enum_board.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "board_list.h"
#include "counted_boards.h"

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
  if (index != -1 && CountsPerThread()) {
    if (const std::vector<std::string>* counted = CountedBoards()) return FindCountedBoard(*counted, index);
  }
  // Device lists and texts are allocated; running out of memory while walking them ends the
  // walk as if no board were present, and nothing escapes to the caller.
  try {
    BoardList list = ListBoards();
    if (list.deviceListMissing) {
      std::fputs(kNoDeviceListMessage, stdout);
      std::fflush(stdout);
    }
    const auto boards = static_cast<int32_t>(list.boards.size());
    if (index == -1 && CountsPerThread()) {
      std::vector<std::string> walked;
      walked.reserve(list.boards.size());
      for (ListedBoard& board : list.boards) walked.push_back(std::move(board.location));
      KeepCountedBoards(std::move(walked));
    }
    if (index < 0 || index >= boards) return {boards, false, {}};
    return {index, true, std::move(list.boards[static_cast<size_t>(index)].location)};
  } catch (...) {
    return {};
  }
}

NFSSER* EnumBoard(int32_t index, int32_t* count) noexcept {
  BoardSearch search = FindBoard(index);
  if (count != nullptr) *count = search.count;
  if (!search.found) return nullptr;
  return OpenBoardPort(search.location);
}

}  // namespace zel
