// SPDX-License-Identifier: MIT
// ZELPORT_INTERRUPT_FD's descriptor (call_interrupt.h), watched for this program's main thread
// (the test body's): SIGINT's number ends that thread's waiting call at once, without a
// recovery, and leaves the handle link-lost; another thread's call and other bytes are left
// alone. A program of its own: the watch holds for the rest of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

#include "board_fixture.h"
#include "call_interrupt.h"
#include "zelport.h"

namespace zel::test {
namespace {

using CallInterrupt = BoardFixture;
using namespace std::chrono_literals;

class InterruptPipe {
 public:
  InterruptPipe() {
    EXPECT_EQ(pipe(ends_), 0);
    WatchInterrupts(ends_[0]);  // once for the process; later calls leave it as it is
  }
  void Write(uint8_t byte) const { EXPECT_EQ(write(ends_[1], &byte, 1), 1); }

 private:
  int ends_[2] = {-1, -1};
};

const InterruptPipe& Interrupts() {
  static const InterruptPipe pipe;
  return pipe;
}

// Whether an earlier test of this process has exchanged with a board (and so started the watch).
bool exchangedBefore = false;

// A Ctrl-C the program took before its first exchange (and went on from) ends no call: the watch
// starts with what is queued dropped. The open's answer comes late enough for a watcher that read
// the old byte to end it.
TEST_F(CallInterrupt, ASignalQueuedBeforeTheFirstCallEndsNoCall) {
  // The watch starts once per process, at its first exchange (CTest runs each test alone).
  if (exchangedBefore) GTEST_SKIP() << "needs the process's first exchange: run it alone";
  const InterruptPipe& interrupts = Interrupts();
  interrupts.Write(SIGINT);
  AddBoard();
  Board().Script({.kind = sim::Fault::Kind::Delay, .delay = 300ms});
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0x0100, &word), 1) << ZelGetLastError();
  exchangedBefore = true;
}

TEST_F(CallInterrupt, SigintEndsTheMainThreadsWaitWithoutRecovery) {
  exchangedBefore = true;
  const InterruptPipe& interrupts = Interrupts();
  const ZelHandle handle = OpenOne();
  sim::VirtualBoard& board = Board();
  ZelSetTimeOutMs(handle, 30000);
  board.ClearRequests();
  for (int i = 0; i < 4; ++i) board.Script({.kind = sim::Fault::Kind::Silent});
  std::thread interrupter([&] {
    ASSERT_TRUE(board.WaitForRequests(1, 30s));
    interrupts.Write(SIGINT + 1);  // another signal's number: read and passed over
    interrupts.Write(SIGINT);
  });
  uint16_t word = 0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ZelReadWord(handle, 0x0100, &word), 0);
  const auto took = std::chrono::steady_clock::now() - started;
  interrupter.join();
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT_FATAL);
  EXPECT_LT(took, 15s);                    // the 30 s timeout did not run out
  EXPECT_EQ(board.Requests().size(), 1u);  // no recovery exchange
  EXPECT_EQ(ZelReadWord(handle, 0x0100, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  EXPECT_EQ(ZelCloseHandle(handle), 1);
}

TEST_F(CallInterrupt, AnotherThreadsCallRunsToItsOwnEnd) {
  exchangedBefore = true;
  const InterruptPipe& interrupts = Interrupts();
  const ZelHandle handle = OpenOne();
  sim::VirtualBoard& board = Board();
  board.ClearRequests();
  board.Script({.kind = sim::Fault::Kind::Silent});
  ZelSetTimeOutMs(handle, 300);
  uint32_t code = 0;
  std::thread caller([&] {
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0x0100, &word), 0);
    code = ZelGetLastError();
  });
  ASSERT_TRUE(board.WaitForRequests(1, 30s));
  interrupts.Write(SIGINT);
  caller.join();
  // It timed out and the recovery ran (its first attempt takes the late answer's place, so it
  // may fail: 9 or 10), as without the descriptor.
  EXPECT_TRUE(code == ZEL_ERR_TIMEOUT || code == ZEL_ERR_TIMEOUT_FATAL) << code;
  EXPECT_GT(board.Requests().size(), 1u);
}

}  // namespace
}  // namespace zel::test
