// SPDX-License-Identifier: MIT
// The completion rules: how OnNotify counts accepted answers against pending requests and the
// timed-out flag, and what a timed write that gets no answer leaves behind.
#include <string>

#include <gtest/gtest.h>

#include "nfsser.h"
#include "nfsser_test_access.h"

namespace zel {
namespace {

using Access = NFSSERTestAccess;

struct NotifyCase {
  const char* name;
  uint8_t command;
  uint32_t pendingBefore;
  uint32_t timedOutBefore;
  uint32_t pendingAfter;
  uint32_t timedOutAfter;
  uint32_t completionAfter;
};

void PrintTo(const NotifyCase& row, std::ostream* os) { *os << row.name; }

class OnNotifyRule : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(OnNotifyRule, CountsTheAnswerAndCompletesOnlyTheLastOneOnTime) {
  const NotifyCase& row = GetParam();
  NFSSER* c = NFSSER::Create(0);
  ASSERT_NE(c, nullptr);
  Access::SetPending(*c, row.pendingBefore);
  Access::SetTimedOut(*c, row.timedOutBefore);
  NFSSER::OnNotify(c, row.command);  // through the adapter, as the engine calls it
  EXPECT_EQ(Access::Pending(*c), row.pendingAfter);
  EXPECT_EQ(Access::TimedOut(*c), row.timedOutAfter);
  EXPECT_EQ(Access::Completion(*c), row.completionAfter);
  NFSSER::Destroy(c);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnNotifyRule,
    ::testing::Values(NotifyCase{"AnswerCompletesTheOnlyRequest", wire::READ_WORD, 1, 0, 0, 0, 1},
                      NotifyCase{"AnswerWithTwoPendingCompletesNothing", wire::WRITE_WORD, 2, 0, 1, 0, 0},
                      NotifyCase{"FirstAnswerAfterTimeoutCompletesNothing", wire::READ_WORD, 2, 1, 1, 0, 0},
                      NotifyCase{"LastAnswerAfterTimeoutStillCompletesNothing", wire::READ_WORD, 1, 1, 0, 0,
                                 0},
                      NotifyCase{"AnswerWithNothingPendingStaysAtZero", wire::GET_VERSION, 0, 0, 0, 0, 1},
                      NotifyCase{"SnapshotChangesNothing", wire::SNAPSHOT, 1, 0, 1, 0, 0},
                      NotifyCase{"SnapshotKeepsTheTimedOutFlag", wire::SNAPSHOT, 2, 1, 2, 1, 0}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

TEST(TimedWrite, WithoutAnswerTimesOutAndMarksTheConnection) {
  NFSSER* c = NFSSER::Create(0);
  c->TimeOutMs = 0;  // gives up as soon as the counter has moved
  const uint8_t frame[] = {0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x03};
  EXPECT_EQ(NFSSER::TimedWrite(c, frame, sizeof frame), 0);
  EXPECT_TRUE(c->LinkLost());
  EXPECT_EQ(c->TimeOutMs, 1000);
  EXPECT_EQ(Access::Pending(*c), 1u);  // the request that got no answer still counts
  EXPECT_EQ(Access::TimedOut(*c), 1u);
  NFSSER::Destroy(c);
}

TEST(TimedWrite, SeesAnAnswerThatCameBeforeItsFirstTest) {
  // The completion test comes before the clock test: with TimeOutMs 0, an answer that lands
  // while the frame is written still completes the request.
  static NFSSER* target = nullptr;
  SerialPlatform platform = PlatformSerial();
  platform.writeAll = [](PortHandle, const uint8_t*, size_t) {
    NFSSER::OnNotify(target, wire::READ_WORD);  // the board answers at once
    return true;
  };
  platform.openPort = [](const char*) { return static_cast<PortHandle>(0x7A11); };
  platform.setNoEvents = [](PortHandle) { return true; };
  platform.setZeroTimeouts = [](PortHandle) { return true; };
  platform.setLine = [](PortHandle, const LineSettings&) { return true; };
  platform.bytesQueued = [](PortHandle) { return 0; };
  platform.readNow = [](PortHandle, uint8_t*, uint32_t) { return 0; };  // a port that exists, idle
  platform.waitReadable = [](PortHandle, EventHandle stop, uint32_t timeoutMs) {
    return PlatformSerial().waitEvent(stop, timeoutMs);
  };
  platform.closePort = [](PortHandle) {};
  NFSSER* c = NFSSER::Create(0, platform);
  target = c;
  ASSERT_EQ(c->Connect("/dev/fake", 115200, 0, 8), kOpenOk);
  c->TimeOutMs = 0;
  const uint8_t frame[] = {0x02, 0x01, 0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x03};
  EXPECT_EQ(c->TimedWrite(frame, sizeof frame), 1);
  EXPECT_FALSE(c->LinkLost());
  EXPECT_EQ(c->TimeOutMs, 0);
  c->DisConnect();
  NFSSER::Destroy(c);
}

// The answer is accepted just as the deadline passes: after TimedWrite's completion test, before
// it marks the timeout. The request still times out, but its answer was counted, so the flag that
// swallows a late answer must not stay set: the recovery's own answer has to complete.
TEST(TimedWrite, AnswerAcceptedAtTheDeadlineLeavesTheRecoveryItsAnswer) {
  static NFSSER* target = nullptr;
  static int clockReads = 0;
  clockReads = 0;
  SerialPlatform platform = PlatformSerial();
  platform.counterFrequency = [] { return int64_t{1000}; };  // one tick a millisecond
  platform.counterNow = [] {
    switch (++clockReads) {
      case 1:  // the request's start
        return int64_t{0};
      case 2:  // its first clock test, past TimeOutMs 0; the reader runs just before it
        NFSSER::OnNotify(target, wire::READ_WORD);
        return int64_t{1};
      case 3:  // the recovery's start
        return int64_t{100};
      case 4:  // its first clock test; its answer was accepted just before
        NFSSER::OnNotify(target, wire::WRITE_WORD);
        return int64_t{100};
      default:  // without its answer the recovery times out
        return int64_t{100000};
    }
  };
  NFSSER* c = NFSSER::Create(0, platform);
  target = c;
  c->TimeOutMs = 0;
  const uint8_t request[] = {0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x03};
  EXPECT_EQ(c->TimedWrite(request, sizeof request), 0) << "the deadline had passed";
  EXPECT_TRUE(c->LinkLost());
  EXPECT_EQ(Access::Pending(*c), 0u);
  EXPECT_EQ(Access::TimedOut(*c), 0u) << "no late answer is on its way";

  EXPECT_EQ(c->TimedWrite(request, sizeof request), 1) << "the recovery's answer completes it";
  EXPECT_EQ(Access::Pending(*c), 0u);
  NFSSER::Destroy(c);
}

}  // namespace
}  // namespace zel
