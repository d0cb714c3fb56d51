// SPDX-License-Identifier: MIT
// The connection's setup and end on a fake port: construction, the sequence counter, every open
// result of Connect and the order of its steps, missing events, a stale stop.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "nfsser.h"
#include "connection_helpers.h"
#include "nfsser_test_access.h"

namespace zel {
namespace {

using Access = NFSSERTestAccess;
using test::Connection;
using test::MakeConnection;

TEST(ConnectionSetup, FreshConnectionHoldsItsDefaults) {
  Connection c = MakeConnection();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->WaitTimeMs.load(), 1u);
  EXPECT_EQ(c->WaitCount.load(), 5000u);
  EXPECT_EQ(c->TimeOutMs, 1000);
  EXPECT_FALSE(c->LinkLost());
  EXPECT_EQ(c->AutoTransInterval, 0);
  EXPECT_EQ(Access::Pending(*c), 0u);
  EXPECT_EQ(Access::TimedOut(*c), 0u);
  EXPECT_EQ(Access::Completion(*c), 0u);
  EXPECT_EQ(Access::Sequence(*c), 0);
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
  EXPECT_FALSE(Access::ReaderRunning(*c));
  EXPECT_EQ(Access::PortName(*c), "");
  EXPECT_EQ(c->engine.owner, c.get());
  for (size_t slot = 0; slot < kEventCount; ++slot) EXPECT_NE(Access::Event(*c, slot), kNoEvent) << slot;
}

TEST(ConnectionSetup, CreateHandsOverZeroFilledBuffers) {
  Connection c = MakeConnection();
  const auto allZero = [](const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(allZero(Access::TransmitBuffer(*c), kTransmitBufferSize));
  EXPECT_TRUE(allZero(Access::ReceiveRing(*c), kReceiveRingSize));
  EXPECT_TRUE(allZero(Access::ReceiveChunk(*c), kReceiveChunkSize));
  EXPECT_TRUE(allZero(Access::Snapshot(*c, 0), wire::kSnapshotSize));
  EXPECT_TRUE(allZero(Access::Snapshot(*c, 1), wire::kSnapshotSize));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Access::Snapshot(*c, 0)) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Access::Snapshot(*c, 1)) % 8, 0u);
}

TEST(ConnectionSetup, SequenceRunsFromOneTo65535AndWrapsPastZero) {
  Connection c = MakeConnection();
  EXPECT_EQ(c->NextSequence(), 1);
  uint16_t last = 1;
  for (uint32_t call = 2; call <= 65535; ++call) {
    last = c->NextSequence();
    ASSERT_NE(last, 0);
  }
  EXPECT_EQ(last, 65535);
  EXPECT_EQ(c->NextSequence(), 1);  // the 65536th call
  EXPECT_EQ(c->NextSequence(), 2);
}

TEST(ConnectionSetup, ConnectWithoutNameGives16) {
  Connection c = MakeConnection();
  EXPECT_EQ(c->Connect(nullptr, 115200, 0, 8), kOpenNoName);
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
  EXPECT_FALSE(Access::ReaderRunning(*c));
}

// Each row: which of the open steps fail, and the open result.
struct OpenCase {
  const char* name;
  bool nullName;
  bool openFails;
  bool noEventsFails;
  bool timeoutsFails;
  bool lineFails;
  int failingEvent;
  uint32_t expected;
};
void PrintTo(const OpenCase& row, std::ostream* os) { *os << row.name; }

class ConnectOpenResult : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ConnectOpenResult, GivesTheCodeOfTheLastFailureAndLeavesNoPortOrThread) {
  const OpenCase& row = GetParam();
  test::FakePlatform fake;
  fake.openFails = row.openFails;
  fake.noEventsFails = row.noEventsFails;
  fake.timeoutsFails = row.timeoutsFails;
  fake.lineFails = row.lineFails;
  fake.failingEvent = row.failingEvent;
  Connection c = MakeConnection(fake.Table());

  EXPECT_EQ(c->Connect(row.nullName ? nullptr : "/dev/fake", 115200, 0, 8), row.expected);

  std::vector<std::string> steps;
  if (!row.nullName) {
    steps.push_back("open");
    // Every setting is tried whatever became of the ones before.
    if (!row.openFails) steps.insert(steps.end(), {"noEvents", "timeouts", "line"});
  }
  if (row.expected == kOpenOk) {
    steps.push_back("thread");
    EXPECT_TRUE(Access::ReaderRunning(*c));
    c->DisConnect();
    steps.push_back("close");  // DisConnect closes the port once the reader has ended
  } else {
    if (!row.nullName && !row.openFails) steps.push_back("close");
    EXPECT_FALSE(Access::ReaderRunning(*c));
  }
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
  EXPECT_EQ(fake.Calls(), steps);
  c.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectOpenResult,
    ::testing::Values(
        OpenCase{"AllSucceed", false, false, false, false, false, -1, kOpenOk},
        OpenCase{"EventMask", false, false, true, false, false, -1, kOpenEventMaskFailed},
        OpenCase{"Timeouts", false, false, false, true, false, -1, kOpenTimeoutsFailed},
        OpenCase{"Line", false, false, false, false, true, -1, kOpenLineSettingsFailed},
        OpenCase{"MaskAndTimeouts", false, false, true, true, false, -1, kOpenTimeoutsFailed},
        OpenCase{"MaskAndLine", false, false, true, false, true, -1, kOpenLineSettingsFailed},
        OpenCase{"TimeoutsAndLine", false, false, false, true, true, -1, kOpenLineSettingsFailed},
        OpenCase{"AllThree", false, false, true, true, true, -1, kOpenLineSettingsFailed},
        OpenCase{"OpenFails", false, true, false, false, false, -1, kOpenDeviceFailed},
        OpenCase{"NoName", true, false, false, false, false, -1, kOpenNoName},
        OpenCase{"FirstEventMissing", false, false, false, false, false, 0, kOpenEventMissing},
        OpenCase{"LastEventMissing", false, false, false, false, false, 7, kOpenEventMissing},
        OpenCase{"EventMissingBeatsLine", false, false, false, false, true, 3, kOpenEventMissing},
        OpenCase{"EventMissingBeatsOpen", false, true, false, false, false, 5, kOpenEventMissing},
        OpenCase{"EventMissingBeatsNoName", true, false, false, false, false, 2, kOpenEventMissing}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(ConnectionSetup, DestroyingAConnectionWithAMissingEventClosesTheOthers) {
  test::FakePlatform fake;
  fake.failingEvent = 4;
  NFSSER* c = NFSSER::Create(0, fake.Table());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Access::Event(*c, 4), kNoEvent);
  NFSSER::Destroy(c);  // closes seven events and skips the missing one (ASan and fd checks)
}

TEST(ConnectionSetup, ConnectAfterAStopSignalledWithoutThreadStillRuns) {
  // DisConnect after a failed Connect leaves the stop event signalled; a later Connect must
  // not hand that stale stop to its new reader thread.
  test::FakePlatform fake;
  Connection c = MakeConnection(fake.Table());
  fake.openFails = true;
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenDeviceFailed);
  c->DisConnect();
  fake.openFails = false;
  fake.RecordWaits(4);
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  // The reader is idle now: its first wait is the wait for bytes, and it is still in it.
  for (int i = 0; i < 30000 && fake.WaitCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(fake.WaitCount(), 1u);
  EXPECT_TRUE(fake.Waits()[0].kind == test::FakePlatform::Wait::Kind::Readable);
  std::this_thread::sleep_for(std::chrono::milliseconds(
      100));  // a thread handed a stale stop would have ended and closed the port by now
  EXPECT_EQ(Access::Port(*c), static_cast<PortHandle>(0x7A11));
  c->DisConnect();
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
}

}  // namespace
}  // namespace zel
