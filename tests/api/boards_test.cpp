// SPDX-License-Identifier: MIT
// Counting, opening, closing and searching boards; board id and firmware version.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "board_fixture.h"
#include "enum_board.h"
#include "zelport.h"

namespace zel::test {
namespace {

using Boards = BoardFixture;
using Kind = sim::Fault::Kind;

// True when the board's port is free again: discovery can open it as a new connection.
bool PortIsFree(int32_t index) {
  int32_t count = 0;
  // Discovery reports failure in two ways, a null pointer and the marker kEnumOpenFailed. Neither
  // is a connection to work with, so both must be ruled out before the calls below.
  NFSSER* connection = EnumBoard(index, &count);
  if (connection == nullptr || connection == kEnumOpenFailed) return false;
  // The probe gives back the port it has just taken; otherwise the check itself would make a later
  // open in the same test fail.
  connection->DisConnect();
  NFSSER::Destroy(connection);
  return true;
}

// The boards pile up, one more per round and none in the first, so the round number is the number
// of boards listed: rounds 0 to 4 expect that number and round 5 expects -1. Even the -1 comes
// with ZEL_OK, so callers can't tell it from LastError.
TEST_F(Boards, CountDeviceCountsUpToFourAndFiveOrMoreAsMinusOne) {
  for (int32_t boards = 0; boards <= 5; ++boards) {
    if (boards > 0) AddBoard();
    ZelCloseHandle(nullptr);  // LastError 3, so the 0 below is the count's own
    EXPECT_EQ(ZelCountDevice(), boards == 5 ? -1 : boards);
    EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  }
}

// A board is present here, but the device list can't be had. The count treats that as zero boards
// and a success, while an open reports ZEL_ERR_NO_BOARD, just as for a missing index.
TEST_F(Boards, WithoutDeviceListNothingIsCountedOrOpened) {
  AddBoard();
  source_.SetUnobtainable(true);
  ZelCloseHandle(nullptr);
  EXPECT_EQ(ZelCountDevice(), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NO_BOARD);
}

TEST_F(Boards, OpenHandleRefusesMissingIndexAndOpenPort) {
  AddBoard();
  AddBoard();
  // With two boards the valid indexes are 0 and 1, so 2 is the first one past the end. -1 and -2
  // check that negative values are refused as well.
  for (int32_t index : {-1, 2, -2}) {
    EXPECT_EQ(ZelOpenHandle(index), ZEL_INVALID_HANDLE) << index;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NO_BOARD) << index;
  }
  const ZelHandle first = Open(0);
  ASSERT_NE(first, ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE) << "its port is taken";
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
  EXPECT_EQ(ZelReadWord(first, 0x3F02, nullptr), 1) << "the open handle still works";
}

// The version is byte 0 plus the low four bits of byte 1 shifted up by eight: {0x23, 0x01, 0x77}
// reads as 0x123, and {0x00, 0xF1, 0x55} as 0x100. The cases sit on both edges of the accepted
// range: 0x000 and 0x19A are refused, 0x001 and 0x199 open.
TEST_F(Boards, FirmwareVersionDecidesTheOpen) {
  struct Case {
    std::array<uint8_t, 3> bytes;
    int32_t version;  // what ZelGetFirmwareVersion reads, when the board opens
    bool opens;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00}, 0x000, false},
      {{0x01, 0x00, 0x00}, 0x001, true},
      {{0x99, 0x01, 0x00}, 0x199, true},
      {{0x9A, 0x01, 0x00}, 0x19A, false},
      {{0x23, 0x01, 0x77}, 0x123, true},
      {{0x00, 0xF1, 0x55}, 0x100, true},  // the high four bits of byte 1 and byte 2 are not used
      {{0xFF, 0xFF, 0xFF}, 0xFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The source is emptied before the boards it was given are destroyed. Each round then lists a
    // single board, which is why index 0 is right every time.
    source_.Clear();
    boards_.clear();
    sim::BoardOptions options;
    options.versionBytes = c.bytes;
    AddBoard(options);
    // Calls the library directly because the fixture's Open would count the expected refusals as
    // test failures.
    const ZelHandle handle = ZelOpenHandle(0);
    if (c.opens) {
      ASSERT_NE(handle, ZEL_INVALID_HANDLE);
      EXPECT_EQ(ZelGetFirmwareVersion(handle), c.version);
      EXPECT_EQ(ZelGetLastError(), ZEL_OK);
      EXPECT_EQ(ZelCloseHandle(handle), 1);
    } else {
      EXPECT_EQ(handle, ZEL_INVALID_HANDLE);
      EXPECT_EQ(ZelGetLastError(), ZEL_ERR_BAD_FIRMWARE);
      EXPECT_TRUE(PortIsFree(0)) << "a refused open releases the port at once";
    }
  }
}

// A failed version query inside the open leaves the query's own code and releases the port.
TEST_F(Boards, OpenHandleLeavesTheCodeOfAFailedVersionQuery) {
  struct Case {
    const char* what;
    sim::Fault fault;
    uint32_t code;
  };
  const Case cases[] = {
      {"another sequence number", {.kind = Kind::OtherSequence}, ZEL_ERR_SEQUENCE},
      {"another command",
       {.kind = Kind::OtherCommand, .command = wire::STOP_AUTO, .body = std::vector<uint8_t>{1}},
       ZEL_ERR_COMM},
      {"result code 0", {.kind = Kind::ResultCode, .resultCode = 0}, ZEL_ERR_COMM},
  };
  sim::VirtualBoard& board = AddBoard();
  for (const Case& c : cases) {
    // The fault hits the next request the board receives, which is the version query sent by the
    // open below.
    board.Script(c.fault);
    EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE) << c.what;
    EXPECT_EQ(ZelGetLastError(), c.code) << c.what;
    EXPECT_TRUE(PortIsFree(0)) << c.what;
  }
}

// The open waits its full default timeout here, as nothing can shorten it before the handle exists.
TEST_F(Boards, OpenHandleOfABoardThatDoesNotAnswerReportsTheTimeout) {
  sim::VirtualBoard& board = AddBoard();
  board.Script({.kind = Kind::Silent});
  board.Script({.kind = Kind::Noise, .noise = LateAnswer(wire::GET_VERSION, 1, {1, 0x23, 0x01, 0x00})});
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT);
  EXPECT_TRUE(PortIsFree(0));
}

// The fifth open fails for want of a table slot, not because of its port: it gets as far as the
// version query, and only then is the new connection dropped. Both causes give
// ZEL_ERR_OPEN_FAILED, so the request list of board 4 is what tells them apart.
TEST_F(Boards, FourHandlesFillTheTableAndAFifthOpenIsReleased) {
  for (int i = 0; i < 5; ++i) AddBoard();
  std::array<ZelHandle, 4> handles{};
  for (int32_t i = 0; i < 4; ++i) {
    handles[static_cast<size_t>(i)] = Open(i);
    ASSERT_NE(handles[static_cast<size_t>(i)], ZEL_INVALID_HANDLE);
  }
  EXPECT_EQ(ZelOpenHandle(4), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
  EXPECT_EQ(Commands(Board(4)), std::vector<uint8_t>{wire::GET_VERSION}) << "the fifth board was asked";
  EXPECT_TRUE(PortIsFree(4)) << "and its connection is gone";

  EXPECT_EQ(ZelCloseHandle(ZEL_INVALID_HANDLE), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_OPEN) << "-1 matches no slot while all four are taken";

  // Frees a slot in the middle rather than the last one, so the next open has to find the gap.
  ASSERT_EQ(ZelCloseHandle(handles[1]), 1);
  EXPECT_NE(Open(4), ZEL_INVALID_HANDLE) << "a slot is free again";
}

TEST_F(Boards, CloseHandleStopsAutoTransferFirst) {
  const ZelHandle handle = OpenOne();
  ASSERT_EQ(ZelStartAutoTrans(handle, 800), 1);
  // Drops the requests of the open and the start, so the exact comparison below sees just what the
  // close sent: one stop and nothing more.
  Board().ClearRequests();
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  EXPECT_EQ(Commands(Board()), std::vector<uint8_t>{wire::STOP_AUTO});
  EXPECT_FALSE(Board().AutoTransferRunning());
  EXPECT_TRUE(PortIsFree(0));
}

TEST_F(Boards, CloseHandleWhoseStopFailsKeepsTheHandleOpen) {
  const ZelHandle handle = OpenOne();
  ASSERT_EQ(ZelStartAutoTrans(handle, 800), 1);
  // The stop inside the first close uses up this fault. The read and the second close therefore
  // get normal answers, which shows that the failed close left the connection usable.
  Board().Script({.kind = Kind::OtherSequence});
  EXPECT_EQ(ZelCloseHandle(handle), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_SEQUENCE);
  EXPECT_EQ(ZelReadWord(handle, 0x3F02, nullptr), 1) << "still open";
  EXPECT_EQ(ZelCloseHandle(handle), 1) << "the second close stops and closes";
}

// 0x1236 ends in binary 0110, so its low two bits give 2. A failed read returns -1, since 0 is
// itself a possible id.
TEST_F(Boards, BoardIdIsTheLowTwoBitsOfTheIdentityWord) {
  const ZelHandle handle = OpenOne({.identityWord = 0x1236});
  EXPECT_EQ(ZelBoardID(handle), 2);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  Board().Script({.kind = Kind::ResultCode, .resultCode = 0});
  EXPECT_EQ(ZelBoardID(handle), -1);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_COMM);
}

TEST_F(Boards, SearchBoardIdentifiesEachBoardAndMarksAnOpenOne) {
  AddBoard({.identityWord = 0x0003});
  AddBoard({.identityWord = 0x0002});
  const ZelHandle second = Open(1);
  ASSERT_NE(second, ZEL_INVALID_HANDLE);

  uint8_t count = 0;
  // Filled with values that differ from the expected ones, so an entry the search leaves unwritten
  // shows up. Expected are id 3 for the first board, 0x80 for the one whose port is taken, whose
  // own id 2 doesn't appear, and 0xFF for the two places without a board.
  std::array<uint8_t, 4> ids{1, 2, 3, 4};
  EXPECT_EQ(ZelSearchBoard(&count, ids.data()), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ids, (std::array<uint8_t, 4>{0x03, 0x80, 0xFF, 0xFF}));
  EXPECT_TRUE(PortIsFree(0)) << "the first board was closed again";
  EXPECT_EQ(ZelReadWord(second, 0x3F02, nullptr), 1) << "the application's handle is untouched";
}

// The id array is optional but the count is not: a null count is refused even when ids are asked
// for, and before any board receives a request.
TEST_F(Boards, SearchBoardWithoutIdsOnlyCounts) {
  AddBoard();
  AddBoard();
  uint8_t count = 0;
  EXPECT_EQ(ZelSearchBoard(&count, nullptr), 1);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(Board(0).Requests().empty()) << "no board was opened";

  std::array<uint8_t, 4> ids{};
  EXPECT_EQ(ZelSearchBoard(nullptr, ids.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  EXPECT_TRUE(Board(0).Requests().empty());
}

TEST_F(Boards, SearchBoardWithFiveBoardsOpensNone) {
  for (int i = 0; i < 5; ++i) AddBoard();
  uint8_t count = 0;
  std::array<uint8_t, 4> ids{1, 2, 3, 4};
  EXPECT_EQ(ZelSearchBoard(&count, ids.data()), 1);
  // 0xFF is the byte form of the -1 that ZelCountDevice gives for five boards. A caller must check
  // for it before using the count as a loop limit.
  EXPECT_EQ(count, 0xFF);
  EXPECT_EQ(ids, (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(Board(i).Requests().empty()) << i;
}

TEST_F(Boards, SearchBoardStopsAtAFailedIdRead) {
  sim::VirtualBoard& board = AddBoard();
  AddBoard();
  // Faults are used up in request order, so this one lets the version query pass and the next one
  // meets the id read.
  board.Script({.kind = Kind::None});                         // the version query
  board.Script({.kind = Kind::ResultCode, .resultCode = 0});  // the id read
  // An arbitrary non-zero start value, so that a count written despite the failure would be
  // noticed. The ids behave differently: they start at 0 and are expected to be 0xFF even though
  // the search fails.
  uint8_t count = 0x42;
  std::array<uint8_t, 4> ids{};
  EXPECT_EQ(ZelSearchBoard(&count, ids.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_COMM) << "the id read's code, not the close's";
  EXPECT_EQ(count, 0x42) << "the count is not written";
  EXPECT_EQ(ids, (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(Board(1).Requests().empty()) << "the search ended at the first board";
  EXPECT_TRUE(PortIsFree(0)) << "the board was closed";
}

}  // namespace
}  // namespace zel::test
