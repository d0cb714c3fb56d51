// SPDX-License-Identifier: MIT
// Handles that outlive their board: a closed handle after other boards were opened, a board
// unplugged while it streams snapshots or while a request waits, and the closing and reopening
// that follow.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>

#include "board_fixture.h"
#include "zelport.h"

namespace zel::test {
namespace {

using BoardGone = BoardFixture;
using Kind = sim::Fault::Kind;

// Deadlines only catch a hang; nothing here depends on how fast the machine is.
constexpr auto kHangDeadline = std::chrono::seconds(20);

template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kHangDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The next open usually gets the closed connection's memory back; its handle must still differ,
// and the old one must reach neither board.
TEST_F(BoardGone, ClosedHandleStaysRefusedAfterAnotherBoardOpens) {
  AddBoard();
  AddBoard();
  const ZelHandle first = Open(0);
  ASSERT_EQ(ZelCloseHandle(first), 1);
  const ZelHandle second = Open(1);
  ASSERT_NE(second, ZEL_INVALID_HANDLE);
  EXPECT_NE(second, first);
  Board(0).ClearRequests();
  Board(1).ClearRequests();

  EXPECT_EQ(ZelWriteWord(first, 0x0010, 0xBEEF), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(first, 0x0010, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZelCloseHandle(first), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_OPEN);
  EXPECT_TRUE(Board(0).Requests().empty());
  EXPECT_TRUE(Board(1).Requests().empty());
  EXPECT_EQ(Board(1).Word(0x0010), 0);

  EXPECT_EQ(ZelReadWord(second, 0x3F02, nullptr), 1) << "the new handle works";
}

TEST_F(BoardGone, HandleValuesNeverRepeat) {
  AddBoard();
  AddBoard();
  std::set<ZelHandle> seen;
  for (int round = 0; round < 40; ++round) {
    const ZelHandle handle = ZelOpenHandle(round % 2);
    ASSERT_NE(handle, ZEL_INVALID_HANDLE) << ZelGetLastError();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(seen.insert(handle).second) << "value given out twice in round " << round;
    ASSERT_EQ(ZelCloseHandle(handle), 1);
  }
}

// Unplugged while snapshots stream: the handle turns link-lost without any request, so the last
// snapshot is not served as if the board were alive, and nothing waits for a timeout.
TEST_F(BoardGone, UnpluggedDuringAutoTransferIsLinkLostAtOnceThenClosesAndReopens) {
  const ZelHandle handle = OpenOne();
  ASSERT_EQ(ZelStartAutoTrans(handle, 8), 1);
  std::array<uint8_t, 512> gm{};
  ASSERT_TRUE(Eventually([&] { return ZelReadGM(handle, gm.data()) == 1; }));

  Board().Stop();  // the master side closes: the library's port hangs up
  ASSERT_TRUE(Eventually([&] { return ZelReadGM(handle, gm.data()) == 0; }));
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  std::array<uint8_t, 8> mfr{};
  EXPECT_EQ(ZelReadMFR(handle, mfr.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  // A request on the lost link is refused before anything is sent: no TimeOutMs, no recovery.
  ZelSetTimeOutMs(handle, 60000);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);

  // Auto transfer still counts as running, but there is no link to stop it over.
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);

  ASSERT_TRUE(Board().Start());  // plugged back, on a new device path
  const ZelHandle again = Open(0);
  ASSERT_NE(again, ZEL_INVALID_HANDLE);
  EXPECT_NE(again, handle);
  EXPECT_EQ(ZelReadWord(again, 0x3F02, nullptr), 1);
}

// Unplugged while a request waits for its answer: the wait ends when the reader sees the port
// gone, not when the 60 s timeout runs out; the recovery finds no link either.
TEST_F(BoardGone, UnpluggedDuringARequestEndsItsWait) {
  const ZelHandle handle = OpenOne();
  ZelSetTimeOutMs(handle, 60000);
  Board().Script({.kind = Kind::HangUp});
  const auto start = std::chrono::steady_clock::now();
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT_FATAL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHangDeadline) << "it waited for its timeout";
  EXPECT_EQ(ZelReadWord(handle, 0, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  EXPECT_EQ(ZelCloseHandle(handle), 1);
}

// Link-lost by a timeout whose recovery could not stop auto transfer either: the close must not
// refuse such a handle for good and keep its port taken.
TEST_F(BoardGone, LinkLostWithAutoTransferMarkedRunningCloses) {
  const ZelHandle handle = OpenOne();
  ASSERT_EQ(ZelStartAutoTrans(handle, 800), 1);
  for (int i = 0; i < 3; ++i) Board().Script({.kind = Kind::Silent});  // the stop, the recovery's two
  ZelSetTimeOutMs(handle, 10);
  EXPECT_EQ(ZelStopAutoTrans(handle), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT_FATAL);
  ASSERT_NE(Connection(handle).AutoTransInterval, 0) << "still counts as running";
  Board().ClearRequests();

  EXPECT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  EXPECT_TRUE(Board().Requests().empty()) << "no stop is sent over a lost link";
  const ZelHandle again = Open(0);
  EXPECT_NE(again, ZEL_INVALID_HANDLE) << "the port is free again";
}

}  // namespace
}  // namespace zel::test
