// SPDX-License-Identifier: MIT
// ZELPORT_ERRORS=thread (set by CMake for this program alone: the library reads it once per
// process): each thread reads the code of its own last call, a thread that has made none reads the
// last code of any, and zelport.hpp locks each board alone, so a board that never answers holds up
// no other board's calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "board_fixture.h"
#include "zelport.hpp"

namespace zel::test {
namespace {

using Kind = sim::Fault::Kind;

bool ModeIsOn() {
  const char* mode = std::getenv("ZELPORT_ERRORS");
  return mode != nullptr && std::strcmp(mode, "thread") == 0;
}

// What a thread reads with ZelGetLastError, from a thread of its own.
uint32_t ReadFromAFreshThread() {
  uint32_t code = 0;
  std::thread([&] { code = ZelGetLastError(); }).join();
  return code;
}

TEST(ThreadErrors, EachThreadReadsItsOwnCodeAndAThreadWithoutCallsTheLastOfAny) {
  if (!ModeIsOn()) GTEST_SKIP() << "needs ZELPORT_ERRORS=thread (the CMake test sets it)";
  std::promise<void> firstFailed, secondFailed, firstSucceeded;
  uint32_t firstAfterSecond = 0;
  uint32_t secondAfterFirst = 0;
  uint32_t bystanderBetween = 0;
  std::thread first([&] {
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(nullptr, 0, &word), 0);  // refused: ZEL_ERR_INVALID_ARG
    firstFailed.set_value();
    secondFailed.get_future().wait();
    firstAfterSecond = ZelGetLastError();
    bystanderBetween = ReadFromAFreshThread();
    EXPECT_EQ(ZelGetVersion(), 0x100);  // ZEL_OK, the last code of the process from now on
    firstSucceeded.set_value();
  });
  std::thread second([&] {
    firstFailed.get_future().wait();
    EXPECT_EQ(ZelCloseHandle(nullptr), 0);  // ZEL_ERR_NOT_OPEN
    secondFailed.set_value();
    firstSucceeded.get_future().wait();
    secondAfterFirst = ZelGetLastError();
  });
  first.join();
  second.join();
  EXPECT_EQ(firstAfterSecond, ZEL_ERR_INVALID_ARG);  // not the second thread's later code
  EXPECT_EQ(secondAfterFirst, ZEL_ERR_NOT_OPEN);     // not the first thread's later success
  EXPECT_EQ(bystanderBetween, ZEL_ERR_NOT_OPEN);     // the last call of any thread then
  EXPECT_EQ(ReadFromAFreshThread(), ZEL_OK);         // and now
}

TEST(ThreadErrors, TheVariableIsReadOnceForTheProcess) {
  if (!ModeIsOn()) GTEST_SKIP() << "needs ZELPORT_ERRORS=thread (the CMake test sets it)";
  ZelGetLastError();  // the library has read the variable by now
  ASSERT_EQ(setenv("ZELPORT_ERRORS", "process", 1), 0);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(nullptr, 0, &word), 0);
  std::thread([] { ZelGetVersion(); }).join();
  const uint32_t mine = ZelGetLastError();
  ASSERT_EQ(setenv("ZELPORT_ERRORS", "thread", 1), 0);
  EXPECT_EQ(mine, ZEL_ERR_INVALID_ARG);
}

using ThreadErrorsCpp = BoardFixture;

TEST_F(ThreadErrorsCpp, ABoardThatNeverAnswersHoldsUpNoOtherBoard) {
  if (!ModeIsOn()) GTEST_SKIP() << "needs ZELPORT_ERRORS=thread (the CMake test sets it)";
  AddBoard();
  AddBoard({.patternMemory = true});
  zel::Board silent = zel::Board::open(0);
  zel::Board healthy = zel::Board::open(1);
  silent.set_timeout_ms(60000);  // longer than the test: its call ends when its board goes away
  Board(0).ClearRequests();
  Board(0).Script({.kind = Kind::Silent});

  std::atomic<bool> silentReturned{false};
  std::error_code silentCode;
  std::thread waiting([&] {
    silent.read_word(0x0100, silentCode);
    silentReturned = true;
  });
  // The request is on the silent board's line: its call now waits for an answer that never comes.
  ASSERT_TRUE(Board(0).WaitForRequests(1, std::chrono::seconds(30)));

  std::thread other([&] {
    for (uint16_t n = 0; n < 20; ++n) {
      const uint32_t address = 0x0200 + 2u * n;
      healthy.write_word(address, static_cast<uint16_t>(0xA000 + n));
      EXPECT_EQ(healthy.read_word(address), 0xA000 + n);
    }
    // The library's refusal on this board is this thread's code, as is the success after it.
    std::error_code ec;
    healthy.read_protect(64, ec);
    EXPECT_EQ(ec, zel::errc::invalid_arg);
    EXPECT_EQ(healthy.firmware_version(ec), 0x123);
    EXPECT_FALSE(ec);
  });
  other.join();
  // Every call on the healthy board finished while the silent board's call still waited.
  EXPECT_FALSE(silentReturned.load());

  Board(0).Stop();  // the silent board goes away, which ends its call at once
  waiting.join();
  EXPECT_TRUE(silentCode) << "the silent board's read succeeded";
}

}  // namespace
}  // namespace zel::test
