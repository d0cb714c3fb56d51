// SPDX-License-Identifier: MIT
// Different handles from different threads at once: the process-wide LastError and HandleTable
// stay free of data races (the thread sanitizer build checks that); by default one code serves
// every thread (thread_errors_test.cpp has the per-thread mode).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "zelport.h"

namespace zel::test {
namespace {

using Concurrency = BoardFixture;

TEST_F(Concurrency, EachThreadWorksItsOwnBoard) {
  constexpr int kThreads = 3;
  for (int i = 0; i < kThreads; ++i) AddBoard({.patternMemory = true});
  std::atomic<int> failures{0};
  std::array<ZelHandle, kThreads> handles{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &failures, &handles] {
      // Each thread opens by index; discovery and the table are shared by all of them.
      const ZelHandle handle = ZelOpenHandle(i);
      handles[static_cast<size_t>(i)] = handle;
      if (handle == ZEL_INVALID_HANDLE) {
        ++failures;
        return;
      }
      for (int n = 0; n < 100; ++n) {
        const uint16_t address = static_cast<uint16_t>(0x0100 + 2 * i);
        uint16_t word = 0;
        if (ZelWriteWord(handle, address, static_cast<uint16_t>(n)) != 1) ++failures;
        if (ZelReadWord(handle, address, &word) != 1 || word != n) ++failures;
        std::array<uint8_t, 64> block{};
        if (ZelReadData(handle, 0x0200, 32, block.data()) != 1 || block[0] != 0x00 || block[1] != 0x02)
          ++failures;
        ZelGetLastError();  // any thread's code; only that the read is race free matters here
      }
      if (ZelCloseHandle(handle) != 1) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(Board(static_cast<size_t>(i)).Word(static_cast<uint16_t>(0x0100 + 2 * i)), 99);
  }
  EXPECT_EQ(ZelCountDevice(), kThreads);
}

// A close that comes while another thread's call reads its own answer from the port: the close
// waits for that call, the call gets its answer whole, and the port closes after it.
TEST_F(Concurrency, CloseWaitsForACallThatReadsItsAnswer) {
  const ZelHandle handle = OpenOne(sim::BoardOptions{.patternMemory = true});
  uint16_t word = 0;
  ASSERT_EQ(ZelReadWord(handle, 0x0010, &word), 1);  // the caller reads for itself from now on
  Board(0).ClearRequests();
  Board(0).Script({.kind = sim::Fault::Kind::Delay, .delay = std::chrono::milliseconds(300)});
  std::atomic<int32_t> read{-1};
  std::thread caller([&] { read = ZelReadWord(handle, 0x0020, &word); });
  ASSERT_TRUE(Board(0).WaitForRequests(1, std::chrono::seconds(30)));
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  caller.join();
  EXPECT_EQ(read.load(), 1);
  EXPECT_EQ(word, 0x0020);
  EXPECT_EQ(ZelReadWord(handle, 0x0020, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
}

// Without ZELPORT_ERRORS=thread every thread reads the last code of any thread's call.
TEST(ProcessWideErrors, EveryThreadReadsTheLastCodeOfAnyCall) {
  const char* mode = std::getenv("ZELPORT_ERRORS");
  if (mode != nullptr && std::strcmp(mode, "thread") == 0) GTEST_SKIP() << "ZELPORT_ERRORS=thread is set";
  std::promise<void> firstFailed, secondFailed;
  uint32_t firstAfterSecond = 0;
  std::thread first([&] {
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(nullptr, 0, &word), 0);  // ZEL_ERR_INVALID_ARG
    firstFailed.set_value();
    secondFailed.get_future().wait();
    firstAfterSecond = ZelGetLastError();
  });
  std::thread second([&] {
    firstFailed.get_future().wait();
    EXPECT_EQ(ZelCloseHandle(nullptr), 0);  // ZEL_ERR_NOT_OPEN
    secondFailed.set_value();
  });
  first.join();
  second.join();
  EXPECT_EQ(firstAfterSecond, ZEL_ERR_NOT_OPEN);
  uint32_t bystander = 0;
  std::thread([&] { bystander = ZelGetLastError(); }).join();
  EXPECT_EQ(bystander, ZEL_ERR_NOT_OPEN);
}

}  // namespace
}  // namespace zel::test
