// Handles that outlive their board: a closed handle after other boards were opened, and a
// link-lost handle that still counts auto transfer as running.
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

// Link-lost by a timeout whose recovery could not stop auto transfer either: the close used to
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
