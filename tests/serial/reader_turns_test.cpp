// SPDX-License-Identifier: MIT
// The reader thread's turns, played against a fake port: the pause-turn schedule, chunked reads,
// a stop during a pause, a device that goes away, and a thread that outlives the end wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "nfsser.h"
#include "connection_helpers.h"
#include "nfsser_test_access.h"
#include "trace_hook.h"

namespace zel {
namespace {

using Access = NFSSERTestAccess;
using test::Eventually;
using Wait = test::FakePlatform::Wait;

// Pause-turn settings as the application holds them before Connect, and as it changes them
// while the first pause turn waits.
struct PauseCase {
  const char* name;
  uint32_t waitTimeMs;
  uint32_t waitCount;
  uint32_t laterWaitTimeMs;
  uint32_t laterWaitCount;
};

void PrintTo(const PauseCase& row, std::ostream* os) { *os << row.name; }

class PauseTurns : public ::testing::TestWithParam<PauseCase> {};

constexpr uint32_t kNoPause = 0xFFFFFFFE;

// The pause of each turn when the port never runs dry (kNoPause: none). The first pause turn
// comes after 5000 turns; each pause turn takes the next cycle length from WaitCount and its own
// wait from WaitTimeMs, as they are at that moment.
std::vector<uint32_t> ExpectedPauses(const PauseCase& row, size_t turns) {
  std::vector<uint32_t> waits(turns, kNoPause);
  size_t pause = 5000;
  uint32_t cycle = row.waitCount;
  bool first = true;
  while (pause < turns) {
    waits[pause] = first ? row.waitTimeMs : row.laterWaitTimeMs;
    const uint32_t length = cycle < 1 ? 1 : cycle;
    cycle = row.laterWaitCount;
    first = false;
    pause += length;
  }
  return waits;
}

TEST_P(PauseTurns, ComeEveryCycleAndTakeTheSettingsOfTheirTime) {
  const PauseCase& row = GetParam();
  constexpr size_t kTurns = 5000 + 40;
  test::FakePlatform fake;
  fake.endlessInput = true;
  fake.RecordWaits(kTurns);
  NFSSER* c = NFSSER::Create(0, fake.Table());
  c->WaitTimeMs = row.waitTimeMs;
  c->WaitCount = row.waitCount;  // set during the first cycle: the first pause still comes at 5000
  static const PauseCase* current = nullptr;
  current = &row;
  fake.onWaitContext = c;
  fake.onWait = [](size_t index, void* context) {
    if (index != 5000) return;
    auto* connection = static_cast<NFSSER*>(context);
    connection->WaitTimeMs = current->laterWaitTimeMs;
    connection->WaitCount = current->laterWaitCount;
  };
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  ASSERT_TRUE(Eventually([&] { return fake.WaitCount() == kTurns; }));
  c->DisConnect();
  NFSSER::Destroy(c);

  const std::vector<Wait> waits = fake.Waits();
  const std::vector<uint32_t> expected = ExpectedPauses(row, kTurns);
  ASSERT_EQ(waits.size(), kTurns);
  size_t at = 0;  // the wait being checked; a pause turn of 0 ms makes two
  for (size_t turn = 0; turn < kTurns && at < waits.size(); ++turn) {
    if (expected[turn] != kNoPause) {
      // A pause turn waits on the stop event alone...
      ASSERT_TRUE(waits[at].kind == Wait::Kind::Event) << "turn " << turn;
      ASSERT_EQ(waits[at].timeoutMs, expected[turn]) << "turn " << turn;
      ++at;
      // ...and one of 0 ms, which only tests it, then waits for bytes like any other turn.
      if (expected[turn] != 0 || at == waits.size()) continue;
    }
    // Bytes are always queued: the wait for bytes or stop returns at once.
    ASSERT_TRUE(waits[at].kind == Wait::Kind::Readable) << "turn " << turn;
    ++at;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PauseTurns,
                         ::testing::Values(PauseCase{"Defaults", 1, 5000, 1, 5000},
                                           PauseCase{"ShortCycleThenShorter", 2, 3, 3, 2},
                                           PauseCase{"CountZeroPausesEveryTurn", 1, 0, 1, 0},
                                           PauseCase{"CountOnePausesEveryTurn", 2, 1, 1, 1},
                                           PauseCase{"WaitTimeZeroWaitsForBytes", 0, 4, 0, 4}),
                         [](const ::testing::TestParamInfo<PauseCase>& info) {
                           return std::string(info.param.name);
                         });

// Every turn a pause turn, each of 0 ms: once the port runs dry the thread must sleep, not spin.
class ZeroPauseTurns : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ZeroPauseTurns, SleepOnAnIdlePort) {
  test::FakePlatform fake;
  fake.endlessInput = true;
  fake.RecordWaits(5000 + 20);
  static test::FakePlatform* idle = nullptr;
  idle = &fake;
  fake.onWait = [](size_t index, void*) {
    if (index == 5000 + 10) idle->endlessInput = false;  // well into the pause turns
  };
  NFSSER* c = NFSSER::Create(0, fake.Table());
  c->WaitTimeMs = 0;
  c->WaitCount = GetParam();
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  ASSERT_TRUE(Eventually([&] { return fake.WaitCount() > 5000 + 10; }));
  // A sleeping thread makes no turns; a spinning one reads the port thousands of times meanwhile.
  uint64_t before = fake.reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(fake.reads.load(), before + 1);
  c->DisConnect();
  NFSSER::Destroy(c);
}

INSTANTIATE_TEST_SUITE_P(WaitCount, ZeroPauseTurns, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "WaitCount" + std::to_string(info.param);
                         });

TEST(ReaderTurns, ReadAtMostOneChunkPerTurn) {
  test::FakePlatform fake;
  fake.QueueInput(5000);
  fake.RecordWaits(10);
  NFSSER* c = NFSSER::Create(0, fake.Table());
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  ASSERT_TRUE(Eventually([&] { return fake.ReadSizes().size() == 3 && fake.WaitCount() == 3; }));
  c->DisConnect();
  NFSSER::Destroy(c);
  // Then the queue was empty and the thread slept in its third wait until the stop came.
  EXPECT_EQ(fake.ReadSizes(), (std::vector<uint32_t>{2048, 2048, 904}));
}

// What the trace hook saw last.
std::atomic<const char*> tracedLabel{nullptr};
std::atomic<uint32_t> tracedResult{0};
std::atomic<test::FakePlatform*> releaseOnTrace{nullptr};

void RecordTrace(const char* label, uint32_t result) {
  tracedLabel = label;
  tracedResult = result;
  if (test::FakePlatform* fake = releaseOnTrace.load()) fake->released = true;
}

class TracedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracedLabel = nullptr;
    tracedResult = 0;
    SetTraceHook(&RecordTrace);
  }
  void TearDown() override {
    SetTraceHook(nullptr);
    releaseOnTrace = nullptr;
  }
};

TEST_F(TracedTest, StopDuringAPauseTurnEndsItsWaitAtOnce) {
  test::FakePlatform fake;
  fake.endlessInput = true;
  fake.RecordWaits(5001);
  NFSSER* c = NFSSER::Create(0, fake.Table());
  c->WaitTimeMs = 600000;  // a pause turn that would last ten minutes
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  ASSERT_TRUE(Eventually([&] { return fake.WaitCount() == 5001; }));
  c->DisConnect();
  // The thread ended within DisConnect's own wait, not by the join that follows a timeout.
  EXPECT_STREQ(tracedLabel.load(), "DisConnect()");
  EXPECT_EQ(tracedResult.load(), kWaitSignalled);
  EXPECT_EQ(fake.Waits().back().timeoutMs, 600000u);
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
  NFSSER::Destroy(c);
}

bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// A request on a connection whose reader has gone: written to the connection's own port, and
// given up at once rather than after its timeout.
void ExpectRequestGivesUpAtOnce(NFSSER& c) {
  c.TimeOutMs = 60000;
  const uint8_t frame[] = {0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x03};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.TimedWrite(frame, sizeof frame), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "it waited for its timeout";
  EXPECT_TRUE(c.LinkLost());
  EXPECT_EQ(c.TimeOutMs, 1000);
}

TEST(ReaderTurns, DeviceGoneMarksTheLinkLostAndEndsTheReader) {
  test::FakePlatform fake;
  fake.QueueInput(100);  // sent before the device went: still read
  fake.hangUp = true;
  fake.RecordWaits(100);
  NFSSER* c = NFSSER::Create(0, fake.Table());
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  ASSERT_TRUE(Eventually([&] { return c->LinkLost(); }));
  // Read the 100 bytes, saw the hang-up, found nothing more and ended: no more turns.
  const uint64_t reads = fake.reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fake.reads.load(), reads);
  const std::vector<Wait> waits = fake.Waits();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_TRUE(waits[0].kind == Wait::Kind::Readable);
  EXPECT_EQ(fake.ReadSizes(), (std::vector<uint32_t>{100, 0}));
  EXPECT_FALSE(Has(fake.Calls(), "close")) << "only DisConnect closes the port";

  ExpectRequestGivesUpAtOnce(*c);
  c->DisConnect();
  EXPECT_EQ(fake.Calls().back(), "close");
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
  NFSSER::Destroy(c);
}

TEST(ReaderTurns, FailedWaitLeavesThePortOpenUntilDisConnect) {
  test::FakePlatform fake;
  fake.waitFails = true;
  fake.RecordWaits(10);
  NFSSER* c = NFSSER::Create(0, fake.Table());
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  ASSERT_TRUE(Eventually([&] { return c->LinkLost(); }));
  // The reader has ended; the port it read is still this connection's, so a write cannot land
  // on a descriptor the process gave to another device meanwhile.
  EXPECT_FALSE(Has(fake.Calls(), "close"));
  EXPECT_NE(Access::Port(*c), kInvalidPort);
  ExpectRequestGivesUpAtOnce(*c);
  EXPECT_TRUE(Has(fake.Calls(), "write"));
  EXPECT_FALSE(Has(fake.Calls(), "write elsewhere"));

  c->DisConnect();
  const std::vector<std::string> calls = fake.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("close")), 1);
  EXPECT_EQ(calls.back(), "close");
  NFSSER::Destroy(c);
  EXPECT_EQ(fake.Calls().size(), calls.size()) << "destruction closes nothing twice";
}

TEST_F(TracedTest, DisConnectJoinsAReaderThatOutlivesItsWait) {
  test::FakePlatform fake;
  fake.stuck = true;  // the idle wait ignores the stop until the trace hook releases it
  fake.RecordWaits(10);
  releaseOnTrace = &fake;
  NFSSER* c = NFSSER::Create(0, fake.Table());
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  ASSERT_TRUE(Eventually([&] { return fake.WaitCount() == 1; }));
  c->DisConnect();
  EXPECT_STREQ(tracedLabel.load(), "DisConnect()");
  EXPECT_EQ(tracedResult.load(), kWaitTimedOut);
  // DisConnect closed the port only after the thread had ended.
  const std::vector<std::string> calls = fake.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "close");
  EXPECT_FALSE(Access::ReaderRunning(*c));
  NFSSER::Destroy(c);
}

TEST_F(TracedTest, DestructionWithoutDisConnectStopsAndJoinsTheReader) {
  test::FakePlatform fake;
  fake.RecordWaits(10);
  NFSSER* c = NFSSER::Create(0, fake.Table());
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  ASSERT_TRUE(Eventually([&] { return fake.WaitCount() == 1; }));
  NFSSER::Destroy(c);  // waits 2000 ms in vain, then stops the thread and joins it
  EXPECT_STREQ(tracedLabel.load(), "~NFSSER()");
  EXPECT_EQ(tracedResult.load(), kWaitTimedOut);
  const std::vector<std::string> calls = fake.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "close");
}

}  // namespace
}  // namespace zel
