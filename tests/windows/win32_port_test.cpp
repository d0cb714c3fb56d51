// SPDX-License-Identifier: MIT
// The Win32 port seam on the real system: events, threads, the counter, opening and configuring
// a COM port, and the idle wait that reads one byte ahead. The COM port cases need a zelsim
// board from scripts/windows-test.sh (ZEL_WINE_BOARDS) and are skipped without one.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "board_rules.h"
#include "nfsser.h"
#include "port_seam.h"
#include "remote_board.h"

namespace zel::wintest {
namespace {

const SerialPlatform& Win32() { return PlatformSerial(); }

TEST(Win32Port, MissingDeviceAndMissingNameFailToConnect) {
  EXPECT_EQ(Win32().openPort("\\\\.\\COM250"), kInvalidPort);
  NFSSER* connection = NFSSER::Create(0);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Connect("\\\\.\\COM250", 115200, 0, 8), kOpenDeviceFailed);
  EXPECT_EQ(connection->Connect(nullptr, 115200, 0, 8), kOpenNoName);
  connection->DisConnect();  // no reader thread: returns at once
  NFSSER::Destroy(connection);
}

// Like a bad HANDLE in any Win32 call, a handle that is no open port fails with an error code
// (a made-up one, or a port already closed) and is never taken for the address of a port.
TEST(Win32Port, HandleThatIsNoOpenPortFailsEveryCall) {
  const EventHandle stop = Win32().createEvent(false);
  ASSERT_NE(stop, kNoEvent);
  for (const PortHandle bogus : {static_cast<PortHandle>(0x7A11), kInvalidPort, PortHandle{0}}) {
    uint8_t buffer[4] = {};
    EXPECT_EQ(Win32().bytesQueued(bogus), -1);
    EXPECT_EQ(Win32().readNow(bogus, buffer, sizeof buffer), -1);
    EXPECT_FALSE(Win32().writeAll(bogus, buffer, sizeof buffer));
    EXPECT_EQ(Win32().waitReadable(bogus, stop, 0), kWaitHangUp);
    EXPECT_FALSE(Win32().setZeroTimeouts(bogus));
    Win32().closePort(bogus);  // nothing of the seam's to close
  }
  Win32().closeEvent(stop);
}

TEST(Win32Port, AutoResetEventsAreResetByTheWaitThatSeesThem) {
  const EventHandle automatic = Win32().createEvent(false);
  const EventHandle manual = Win32().createEvent(true);
  ASSERT_NE(automatic, kNoEvent);
  ASSERT_NE(manual, kNoEvent);
  EXPECT_EQ(Win32().waitEvent(automatic, 0), kWaitTimedOut);
  Win32().signalEvent(automatic);
  Win32().signalEvent(manual);
  EXPECT_EQ(Win32().waitEvent(automatic, kWaitForever), kWaitSignalled);
  EXPECT_EQ(Win32().waitEvent(automatic, 0), kWaitTimedOut);
  EXPECT_EQ(Win32().waitEvent(manual, 0), kWaitSignalled);
  EXPECT_EQ(Win32().waitEvent(manual, 0), kWaitSignalled) << "a manual-reset event stays signalled";
  Win32().closeEvent(automatic);
  Win32().closeEvent(manual);
}

TEST(Win32Port, ThreadsRunAndEnd) {
  static std::atomic<int> ran{0};
  static int seven = 7;
  const ThreadHandle thread =
      Win32().startThread([](void* value) { ran = *static_cast<int*>(value); }, &seven);
  ASSERT_NE(thread, kNoThread);
  EXPECT_EQ(Win32().waitThreadEnd(thread, 20000), kWaitSignalled);
  EXPECT_EQ(ran.load(), 7);
}

TEST(Win32Port, CounterIsMonotonic) {
  EXPECT_GT(Win32().counterFrequency(), 0);
  const int64_t first = Win32().counterNow();
  EXPECT_GE(Win32().counterNow(), first);
}

class Win32PortOnBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RemoteBoards().empty())
      GTEST_SKIP() << "no virtual board: scripts/windows-test.sh provides one (ZEL_WINE_BOARDS)";
    board_ = RemoteBoards().front();
    board_->Ok("clear-script");
    path_ = ComDevicePath(board_->ComPort());
    port_ = Win32().openPort(path_.c_str());
    ASSERT_NE(port_, kInvalidPort) << path_;
    stop_ = Win32().createEvent(false);
    ASSERT_NE(stop_, kNoEvent);
  }
  void TearDown() override {
    if (port_ != kInvalidPort) Win32().closePort(port_);
    if (stop_ != kNoEvent) Win32().closeEvent(stop_);
  }

  // Collects `count` bytes the way the reader thread does: idle wait, then reads of what is queued.
  std::vector<uint8_t> Receive(size_t count) {
    std::vector<uint8_t> received;
    for (int turn = 0; received.size() < count && turn < 1000; ++turn) {
      const WaitResult woke = Win32().waitReadable(port_, stop_, 20000);
      if (woke != kWaitReadable) break;
      const int32_t queued = Win32().bytesQueued(port_);
      if (queued <= 0) continue;
      std::array<uint8_t, 2048> chunk{};
      const int32_t got = Win32().readNow(port_, chunk.data(), static_cast<uint32_t>(chunk.size()));
      if (got < 0) break;
      received.insert(received.end(), chunk.begin(), chunk.begin() + got);
    }
    return received;
  }

  RemoteBoard* board_ = nullptr;
  std::string path_;
  PortHandle port_ = kInvalidPort;
  EventHandle stop_ = kNoEvent;
};

TEST_F(Win32PortOnBoard, SettingsApplyAndAnAnswerArrivesInOrder) {
  EXPECT_TRUE(Win32().setNoEvents(port_));
  EXPECT_TRUE(Win32().setZeroTimeouts(port_));
  EXPECT_TRUE(Win32().setLine(port_, {115200, 0, 8}));
  EXPECT_EQ(Win32().bytesQueued(port_), 0);

  // GET_VERSION, sequence 0x4242: the answer is STX F0 42 42 status 00 04, 01 23 01 00, ETX.
  const std::array<uint8_t, 7> request{0x02, 0xF0, 0x42, 0x42, 0x00, 0x00, 0x03};
  ASSERT_TRUE(Win32().writeAll(port_, request.data(), request.size()));
  const std::vector<uint8_t> answer = Receive(12);
  ASSERT_EQ(answer.size(), 12u);
  EXPECT_EQ(answer,
            (std::vector<uint8_t>{0x02, 0xF0, 0x42, 0x42, 0x00, 0x00, 0x04, 0x01, 0x23, 0x01, 0x00, 0x03}));
}

TEST_F(Win32PortOnBoard, ReadNowHandsOutNoMoreThanItsCapacity) {
  ASSERT_TRUE(Win32().setZeroTimeouts(port_));
  const std::array<uint8_t, 7> request{0x02, 0xF0, 0x00, 0x07, 0x00, 0x00, 0x03};
  ASSERT_TRUE(Win32().writeAll(port_, request.data(), request.size()));
  ASSERT_EQ(Win32().waitReadable(port_, stop_, 20000), kWaitReadable);
  std::vector<uint8_t> received;
  for (int turn = 0; received.size() < 12 && turn < 1000; ++turn) {
    std::array<uint8_t, 4> chunk{0xEE, 0xEE, 0xEE, 0xEE};
    const int32_t got = Win32().readNow(port_, chunk.data(), 3);
    ASSERT_GE(got, 0);
    ASSERT_LE(got, 3);
    EXPECT_EQ(chunk[3], 0xEE) << "read past the capacity";
    received.insert(received.end(), chunk.begin(), chunk.begin() + got);
    if (received.size() < 12 && Win32().bytesQueued(port_) == 0) {
      ASSERT_EQ(Win32().waitReadable(port_, stop_, 20000), kWaitReadable);
    }
  }
  ASSERT_EQ(received.size(), 12u);
  EXPECT_EQ(received.front(), 0x02);
  EXPECT_EQ(received.back(), 0x03);
}

TEST_F(Win32PortOnBoard, ClosedPortIsRefusedAfterwards) {
  const PortHandle closed = port_;
  Win32().closePort(port_);
  port_ = kInvalidPort;
  EXPECT_EQ(Win32().bytesQueued(closed), -1);
  uint8_t byte = 0;
  EXPECT_FALSE(Win32().writeAll(closed, &byte, 1));
  // The device is free again.
  port_ = Win32().openPort(path_.c_str());
  EXPECT_NE(port_, kInvalidPort);
}

TEST_F(Win32PortOnBoard, IdleWaitEndsOnStopAndOnTimeout) {
  ASSERT_TRUE(Win32().setZeroTimeouts(port_));
  EXPECT_EQ(Win32().waitReadable(port_, stop_, 30), kWaitTimedOut);
  Win32().signalEvent(stop_);
  EXPECT_EQ(Win32().waitReadable(port_, stop_, kWaitForever), kWaitSignalled);
  EXPECT_EQ(Win32().waitEvent(stop_, 0), kWaitTimedOut) << "the wait consumed the stop";

  // A stop from another thread ends a wait that has no limit.
  struct Args {
    PortHandle port;
    EventHandle stop;
    std::atomic<WaitResult> result{kWaitFailed};
  } args{port_, stop_};
  const ThreadHandle waiter = Win32().startThread(
      [](void* raw) {
        auto* a = static_cast<Args*>(raw);
        a->result = PlatformSerial().waitReadable(a->port, a->stop, kWaitForever);
      },
      &args);
  ASSERT_NE(waiter, kNoThread);
  Sleep(50);
  Win32().signalEvent(stop_);
  ASSERT_EQ(Win32().waitThreadEnd(waiter, 20000), kWaitSignalled) << "the stop did not end the wait";
  EXPECT_EQ(args.result.load(), kWaitSignalled);
}

}  // namespace
}  // namespace zel::wintest
