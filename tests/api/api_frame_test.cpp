// SPDX-License-Identifier: MIT
// The frame every exported function stands in: LastError, the HandleTable, the handle checks
// and the judging of one exchange.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "exchange.h"
#include "handle_table.h"
#include "zelport.h"

namespace zel::test {
namespace {

// Each gtest runs in a process of its own, so nothing has been called yet here.
TEST(LastError, Is99UntilTheFirstCallThenGetVersionSetsZero) {
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_CALLED);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_CALLED) << "ZelGetLastError must not change it";
  EXPECT_EQ(ZelGetVersion(), 0x100);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
}

// Connections the table only stores and hands back; never used.
NFSSER* FakeConnection(size_t n) {
  alignas(64) static unsigned char places[8][64];
  return reinterpret_cast<NFSSER*>(places[n]);
}

TEST(HandleTable, HoldsFourHandlesAndFreeSlotsMatchMinusOne) {
  api::HandleTable table;
  constexpr uintptr_t kFree = api::HandleTable::kFreeSlot;
  EXPECT_TRUE(table.Contains(kFree));
  EXPECT_FALSE(table.Contains(0));
  std::array<uintptr_t, 4> handles{};
  for (size_t i = 0; i < 4; ++i) {
    handles[i] = table.Add(FakeConnection(i));
    ASSERT_NE(handles[i], kFree);
    EXPECT_NE(handles[i], 0u);
  }
  EXPECT_EQ(table.Add(FakeConnection(4)), kFree) << "a fifth handle has no slot";
  EXPECT_FALSE(table.Contains(kFree)) << "no slot is free";
  EXPECT_EQ(table.Find(handles[3]), FakeConnection(3));
  EXPECT_EQ(table.Find(kFree), nullptr);
  EXPECT_EQ(table.Find(0), nullptr);

  EXPECT_EQ(table.Claim(handles[1]), FakeConnection(1));
  EXPECT_EQ(table.Claim(handles[1]), nullptr) << "claimed already";
  EXPECT_EQ(table.Use(handles[1]), nullptr) << "a claimed handle takes no new use";
  EXPECT_FALSE(table.Contains(kFree)) << "a claimed slot is still taken";
  table.Release(handles[1]);
  EXPECT_TRUE(table.Contains(kFree));
  EXPECT_EQ(table.Find(handles[1]), nullptr);
  const uintptr_t reused = table.Add(FakeConnection(1));
  EXPECT_NE(reused, handles[1]) << "the same slot and the same connection give a new value";
  EXPECT_EQ(table.Find(reused), FakeConnection(1));
  EXPECT_EQ(table.Find(handles[1]), nullptr);
}

// A value is made of the entry number and the slot: one that differs in either finds nothing,
// whatever slot it names.
TEST(HandleTable, OnlyTheExactValueFindsItsConnection) {
  api::HandleTable table;
  const uintptr_t handle = table.Add(FakeConnection(0));
  for (uintptr_t other : {handle + 1, handle + 4, handle - 4, handle ^ (uintptr_t{1} << 40), uintptr_t{4}}) {
    if (other == handle) continue;
    EXPECT_EQ(table.Find(other), nullptr) << other;
    EXPECT_FALSE(table.Contains(other)) << other;
    EXPECT_EQ(table.Claim(other), nullptr) << other;
    EXPECT_EQ(table.Use(other), nullptr) << other;
  }
  EXPECT_EQ(table.Find(handle), FakeConnection(0));
}

// A close that fails (its auto transfer stop was not answered) gives the handle back for use.
TEST(HandleTable, UnclaimedHandleTakesUsesAgain) {
  api::HandleTable table;
  const uintptr_t handle = table.Add(FakeConnection(0));
  ASSERT_EQ(table.Claim(handle), FakeConnection(0));
  table.Unclaim(handle);
  ASSERT_EQ(table.Use(handle), FakeConnection(0));
  table.Unuse(handle);
  EXPECT_EQ(table.Claim(handle), FakeConnection(0));
}

// A claim waits for the running use; the connection is handed to the close only after it.
TEST(HandleTable, ClaimWaitsUntilTheLastUseIsGivenBack) {
  api::HandleTable table;
  const uintptr_t handle = table.Add(FakeConnection(0));
  ASSERT_EQ(table.Use(handle), FakeConnection(0));
  std::atomic<bool> useGivenBack{false};
  std::atomic<bool> claimedAfterUse{false};
  std::thread closer([&] {
    NFSSER* const connection = table.Claim(handle);
    claimedAfterUse = connection == FakeConnection(0) && useGivenBack.load();
  });
  // Once the claim is made no new use starts; the running one goes on meanwhile.
  while (table.Use(handle) != nullptr) table.Unuse(handle);
  useGivenBack = true;
  table.Unuse(handle);
  closer.join();
  EXPECT_TRUE(claimedAfterUse.load());
}

TEST(ExchangeJudging, ShapeBeforeSequence) {
  constexpr uint16_t kSequence = 0x0102;
  const api::Expectation expected{wire::READ_DATA, 1, 768};
  struct Case {
    const char* what;
    uint8_t command;
    uint8_t resultCode;
    uint16_t dataLength;
    uint16_t sequence;
    uint32_t code;
  };
  const Case cases[] = {
      {"right answer", wire::READ_DATA, 1, 16, kSequence, ZEL_OK},
      {"shortest data", wire::READ_DATA, 1, 1, kSequence, ZEL_OK},
      {"longest data", wire::READ_DATA, 1, 768, kSequence, ZEL_OK},
      {"another sequence", wire::READ_DATA, 1, 16, kSequence + 1, ZEL_ERR_SEQUENCE},
      {"another command", wire::READ_WORD, 1, 16, kSequence, ZEL_ERR_COMM},
      {"result code 0", wire::READ_DATA, 0, 0, kSequence, ZEL_ERR_COMM},
      {"result code 2 (registered, nothing decoded)", wire::READ_DATA, 2, 16, kSequence, ZEL_ERR_COMM},
      {"no data", wire::READ_DATA, 1, 0, kSequence, ZEL_ERR_COMM},
      {"too much data", wire::READ_DATA, 1, 769, kSequence, ZEL_ERR_COMM},
      {"result code 0 and another sequence", wire::READ_DATA, 0, 0, kSequence + 1, ZEL_ERR_COMM},
      {"another command and another sequence", wire::WRITE_DATA, 1, 16, kSequence + 7, ZEL_ERR_COMM},
  };
  for (const Case& c : cases) {
    api::Exchange exchange{};
    exchange.sequence = kSequence;
    exchange.engineResult = kRequestAnswered;
    exchange.record = {c.command, c.resultCode, c.dataLength, c.sequence, 0};
    EXPECT_EQ(api::JudgeAnswer(exchange, expected), c.code) << c.what;
  }
}

// Every handle-taking function but ZelCloseHandle and the setters, with arguments that are out
// of range where the function has any, and the result it fails with.
struct HandleCall {
  const char* name;
  std::function<int32_t(ZelHandle)> call;
  int32_t failure;
};

std::vector<HandleCall> HandleCalls() {
  return {
      {"ZelStartAutoTrans", [](ZelHandle h) { return ZelStartAutoTrans(h, 7); }, 0},
      {"ZelStopAutoTrans", [](ZelHandle h) { return ZelStopAutoTrans(h); }, 0},
      {"ZelReadWord", [](ZelHandle h) { return ZelReadWord(h, 1, nullptr); }, 0},
      {"ZelWriteWord", [](ZelHandle h) { return ZelWriteWord(h, 0x3F02, 0); }, 0},
      {"ZelReadProtect", [](ZelHandle h) { return ZelReadProtect(h, 64, nullptr); }, 0},
      {"ZelWriteProtect", [](ZelHandle h) { return ZelWriteProtect(h, 64, nullptr); }, 0},
      {"ZelReadGM", [](ZelHandle h) { return ZelReadGM(h, nullptr); }, 0},
      {"ZelReadMFR", [](ZelHandle h) { return ZelReadMFR(h, nullptr); }, 0},
      {"ZelReadData", [](ZelHandle h) { return ZelReadData(h, 1, 0, nullptr); }, 0},
      {"ZelWriteData", [](ZelHandle h) { return ZelWriteData(h, 1, 385, nullptr); }, 0},
      {"ZelReadByte", [](ZelHandle h) { return ZelReadByte(h, 0x3F00, nullptr); }, 0},
      {"ZelWriteByte", [](ZelHandle h) { return ZelWriteByte(h, 0x3F00, 0); }, 0},
      {"ZelBoardID", [](ZelHandle h) { return ZelBoardID(h); }, -1},
      {"ZelResetVLK", [](ZelHandle h) { return ZelResetVLK(h); }, 0},
      {"ZelGetFirmwareVersion", [](ZelHandle h) { return ZelGetFirmwareVersion(h); }, -1},
  };
}

// Runs every call on the handle and expects each to fail with `code`.
void ExpectEveryCallFails(ZelHandle handle, uint32_t code) {
  for (const HandleCall& c : HandleCalls()) {
    ZelGetVersion();  // LastError 0, so the code below is the call's own
    EXPECT_EQ(c.call(handle), c.failure) << c.name;
    EXPECT_EQ(ZelGetLastError(), code) << c.name;
  }
}

// Both setters with the handle; they return 1 in every case.
void ExpectSettersRefuse(ZelHandle handle) {
  ZelGetVersion();
  EXPECT_EQ(ZelSetWaitTimeMs_WaitCount(handle, 10, 10), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  ZelGetVersion();
  EXPECT_EQ(ZelSetTimeOutMs(handle, 10), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
}

TEST(HandleChecks, NullAndMinusOneAreRefusedBeforeAnyOtherArgument) {
  for (ZelHandle handle : {ZelHandle{nullptr}, ZEL_INVALID_HANDLE}) {
    SCOPED_TRACE(handle == nullptr ? "null" : "-1");
    ExpectEveryCallFails(handle, ZEL_ERR_INVALID_ARG);
    ExpectSettersRefuse(handle);
  }
}

TEST(HandleChecks, CloseHandleOfNullIsNotOpenAndOfMinusOneIsInvalid) {
  EXPECT_EQ(ZelCloseHandle(nullptr), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_OPEN);
  EXPECT_EQ(ZelCloseHandle(ZEL_INVALID_HANDLE), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG) << "-1 matches a free slot";
}

using HandleLifetime = BoardFixture;

// A closed handle matches no slot: every function refuses it without touching its connection's
// freed memory (the address sanitizer build would report any use), and nothing reaches the board.
TEST_F(HandleLifetime, ClosedHandleIsRefusedByEveryFunction) {
  const ZelHandle handle = OpenOne();
  ASSERT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  Board().ClearRequests();

  ExpectEveryCallFails(handle, ZEL_ERR_INVALID_ARG);
  ExpectSettersRefuse(handle);
  EXPECT_EQ(ZelCloseHandle(handle), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_OPEN) << "a second close";
  EXPECT_TRUE(Board().Requests().empty());
}

TEST_F(HandleLifetime, NeverOpenedHandleIsRefusedByEveryFunction) {
  alignas(64) static unsigned char notAConnection[64];
  const ZelHandle handle = reinterpret_cast<ZelHandle>(notAConnection);
  ExpectEveryCallFails(handle, ZEL_ERR_INVALID_ARG);
  ExpectSettersRefuse(handle);
  EXPECT_EQ(ZelCloseHandle(handle), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_OPEN);
}

// Two closes and a call race on one handle, round after round: exactly one close wins, the other
// is refused, and the call either reads the right word or is refused; never a freed connection
// (the sanitizer builds would report any use of one).
TEST_F(HandleLifetime, RacingClosesOnOneHandleLetExactlyOneWin) {
  AddBoard({.patternMemory = true});
  for (int round = 0; round < 40; ++round) {
    const ZelHandle handle = ZelOpenHandle(0);
    ASSERT_NE(handle, ZEL_INVALID_HANDLE) << "round " << round << ": the last close freed the port";
    std::atomic<int> wins{0};
    std::atomic<int> wrongWords{0};
    auto close = [&] { wins += ZelCloseHandle(handle); };
    std::thread reader([&] {
      uint16_t word = 0;
      while (ZelReadWord(handle, 0x0100, &word) == 1) {
        if (word != 0x0100) ++wrongWords;
      }
    });
    std::thread first(close);
    std::thread second(close);
    first.join();
    second.join();
    reader.join();
    EXPECT_EQ(wins.load(), 1) << "round " << round;
    EXPECT_EQ(wrongWords.load(), 0);
    EXPECT_EQ(ZelCloseHandle(handle), 0);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_OPEN);
  }
}

// A close that comes while a call on another thread waits for its answer lets the call finish,
// then closes.
TEST_F(HandleLifetime, CloseWaitsForTheCallInsideTheConnection) {
  const ZelHandle handle = OpenOne({.patternMemory = true});
  Board().ClearRequests();
  Board().Script({.kind = sim::Fault::Kind::Delay, .delay = std::chrono::milliseconds(300)});
  std::atomic<int32_t> result{-1};
  uint16_t word = 0;
  std::thread reader([&] { result = ZelReadWord(handle, 0x0200, &word); });
  ASSERT_TRUE(Board().WaitForRequests(1, std::chrono::seconds(10)));
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  reader.join();
  EXPECT_EQ(result.load(), 1) << "the call ran to its end under the close";
  EXPECT_EQ(word, 0x0200);
}

TEST_F(HandleLifetime, LinkLostIsRefusedBeforeOtherArgumentsAndSendsNothing) {
  const ZelHandle handle = OpenOne();
  LoseLink(handle, Board());
  ExpectEveryCallFails(handle, ZEL_ERR_LINK_LOST);
  EXPECT_TRUE(Board().Requests().empty());
}

TEST_F(HandleLifetime, LinkLostConnectionTakesSettingsAndClosesNormally) {
  const ZelHandle handle = OpenOne();
  LoseLink(handle, Board());
  EXPECT_EQ(Connection(handle).TimeOutMs, 1000) << "a timeout puts the default back";

  ZelGetVersion();
  EXPECT_EQ(ZelSetWaitTimeMs_WaitCount(handle, 7, 70), 1);
  EXPECT_EQ(ZelSetTimeOutMs(handle, 250), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  EXPECT_EQ(Connection(handle).WaitTimeMs.load(), 7u);
  EXPECT_EQ(Connection(handle).WaitCount.load(), 70u);
  EXPECT_EQ(Connection(handle).TimeOutMs, 250);

  EXPECT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
}

}  // namespace
}  // namespace zel::test
