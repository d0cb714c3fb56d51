// SPDX-License-Identifier: MIT
// Whole exchanges through the real stack: a connection on the slave side of a pseudo-terminal,
// the virtual board on the master side, the engine driven directly (SetPending and a request).
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "nfsser.h"
#include "connection_helpers.h"
#include "nfsser_test_access.h"
#include "trace_hook.h"
#include "virtual_board.h"

namespace zel {
namespace {

using Access = NFSSERTestAccess;
using sim::Fault;
using test::Eventually;

Fault Delayed(int milliseconds) {
  Fault fault;
  fault.kind = Fault::Kind::Delay;
  fault.delay = std::chrono::milliseconds(milliseconds);
  return fault;
}

Fault OfKind(Fault::Kind kind) {
  Fault fault;
  fault.kind = kind;
  return fault;
}

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.Start());
    c_ = NFSSER::Create(0);
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(c_->Connect(board_.SlavePath().c_str(), 115200, 0, 8), kOpenOk);
    startCount_ = Access::Sequence(*c_);
  }
  void TearDown() override {
    if (c_ != nullptr) {
      c_->DisConnect();
      NFSSER::Destroy(c_);
    }
    board_.Stop();
  }

  uint8_t ReadWordAt(uint16_t address, uint16_t& value, ResponseRecord& record) {
    SetPending(&c_->engine, &record, &value, sizeof value, c_->NextSequence());
    return ReadWord(&c_->engine, address);
  }
  uint8_t WriteWordAt(uint16_t address, uint16_t value, ResponseRecord& record) {
    SetPending(&c_->engine, &record, nullptr, 0, c_->NextSequence());
    return WriteWord(&c_->engine, address, value);
  }

  // The sequence number of the session's nth request (from 1): the session starts anywhere in
  // 1..65535 and its numbers wrap past 0.
  uint16_t NthSequence(uint32_t n) const { return static_cast<uint16_t>((startCount_ + n - 1) % 65535 + 1); }

  uint16_t startCount_ = 0;
  sim::VirtualBoard board_{sim::BoardOptions{.versionBytes = {0x45, 0x01, 0x00}, .patternMemory = true}};
  NFSSER* c_ = nullptr;
};

TEST_F(Exchange, WordsBlocksAndVersionGoThereAndBack) {
  ResponseRecord record{};
  uint16_t word = 0;
  ASSERT_EQ(ReadWordAt(0x0100, word, record), kRequestAnswered);
  EXPECT_EQ(word, 0x0100);  // the pattern board holds each word's own address
  EXPECT_EQ(record.command, wire::READ_WORD);
  EXPECT_EQ(record.resultCode, 1);
  EXPECT_EQ(record.dataLength, 2);
  EXPECT_EQ(record.sequence, NthSequence(1));

  ASSERT_EQ(WriteWordAt(0x0200, 0xBEEF, record), kRequestAnswered);
  EXPECT_EQ(board_.Word(0x0200), 0xBEEF);
  ASSERT_EQ(ReadWordAt(0x0200, word, record), kRequestAnswered);
  EXPECT_EQ(word, 0xBEEF);

  WriteBlock block{};
  block.address = 0x0300;
  block.byteCount = 768;
  for (size_t i = 0; i < 768; ++i) block.data[i] = static_cast<uint8_t>(i * 7);
  SetPending(&c_->engine, &record, nullptr, 0, c_->NextSequence());
  ASSERT_EQ(WriteData(&c_->engine, &block), kRequestAnswered);
  std::array<uint8_t, 768> back{};
  SetPending(&c_->engine, &record, back.data(), back.size(), c_->NextSequence());
  ASSERT_EQ(ReadData(&c_->engine, 0x0300, back.size()), kRequestAnswered);
  EXPECT_EQ(0, std::memcmp(back.data(), block.data, back.size()));
  EXPECT_EQ(record.dataLength, 768);

  std::array<uint8_t, 3> version{};
  SetPending(&c_->engine, &record, version.data(), version.size(), c_->NextSequence());
  ASSERT_EQ(GetVersion(&c_->engine), kRequestAnswered);
  EXPECT_EQ(version, (std::array<uint8_t, 3>{0x45, 0x01, 0x00}));

  EXPECT_EQ(board_.Requests().size(), 6u);
  EXPECT_EQ(Access::Pending(*c_), 0u);
  EXPECT_FALSE(c_->LinkLost());
}

// Each Connect starts the numbers somewhere else in 1..65535, from the system's random source.
TEST_F(Exchange, EachConnectStartsTheSequenceAnywhere) {
  std::set<uint16_t> firsts;
  for (int session = 0; session < 8; ++session) {
    c_->DisConnect();
    ASSERT_EQ(c_->Connect(board_.SlavePath().c_str(), 115200, 0, 8), kOpenOk);
    const uint16_t first = c_->NextSequence();
    EXPECT_NE(first, 0);
    firsts.insert(first);
  }
  EXPECT_GT(firsts.size(), 1u) << "eight sessions all started at " << *firsts.begin();
}

TEST_F(Exchange, ManyExchangesInARowEachGetTheirOwnAnswer) {
  for (uint32_t i = 0; i < 2000; ++i) {
    const uint16_t address = static_cast<uint16_t>((i * 2) % 0x2400);
    ResponseRecord record{};
    uint16_t word = 0xFFFF;
    ASSERT_EQ(ReadWordAt(address, word, record), kRequestAnswered) << i;
    ASSERT_EQ(word, address) << i;
    ASSERT_EQ(record.sequence, NthSequence(i + 1)) << i;
  }
  EXPECT_FALSE(c_->LinkLost());
}

TEST_F(Exchange, UnansweredRequestMakesTheLinkLostAndResetsTimeOutMs) {
  board_.Script(OfKind(Fault::Kind::Silent));
  c_->TimeOutMs = 150;
  ResponseRecord record{};
  uint16_t word = 0x5A5A;
  EXPECT_EQ(ReadWordAt(0x0010, word, record), kRequestNoAnswer);
  EXPECT_TRUE(c_->LinkLost());
  EXPECT_EQ(c_->TimeOutMs, 1000);
  EXPECT_EQ(record.resultCode, 2);  // nothing was decoded into it
  EXPECT_EQ(word, 0x5A5A);

  // The recovery-like request R is answered, but its answer is the first after the timeout:
  // it takes the pending count from 2 to 1 and completes nothing, so R times out in turn, and
  // the silent request keeps counting.
  c_->TimeOutMs = 200;
  ASSERT_EQ(ReadWordAt(0x0012, word, record), kRequestNoAnswer);
  EXPECT_EQ(board_.Requests().size(), 2u);
  EXPECT_EQ(record.sequence, NthSequence(2));  // R's answer did arrive and was decoded
  EXPECT_EQ(Access::Pending(*c_), 1u);
  EXPECT_TRUE(c_->LinkLost());
}

TEST_F(Exchange, LateAnswerCountsButCompletesNothingThenTheNextAnswerCompletes) {
  // A is answered after 1000 ms but gives up after 100; R, sent right after, is answered 2000 ms
  // after it. A's late answer comes first: it takes the pending count from 2 to 1 and, the
  // timed-out flag being set, releases nobody. R's own answer then completes R.
  board_.Script(Delayed(1000));
  board_.Script(Delayed(2000));
  c_->TimeOutMs = 100;
  ResponseRecord recordA{};
  uint16_t wordA = 0;
  EXPECT_EQ(ReadWordAt(0x0020, wordA, recordA), kRequestNoAnswer);
  EXPECT_EQ(Access::TimedOut(*c_), 1u);
  EXPECT_EQ(Access::Pending(*c_), 1u);

  c_->TimeOutMs = 10000;
  ResponseRecord recordR{};
  uint16_t wordR = 0;
  EXPECT_EQ(ReadWordAt(0x0022, wordR, recordR), kRequestAnswered);
  EXPECT_EQ(recordR.sequence, NthSequence(2)) << "completed by A's late answer instead of its own";
  EXPECT_EQ(wordR, 0x0022);
  EXPECT_EQ(Access::Pending(*c_), 0u);
  EXPECT_EQ(Access::TimedOut(*c_), 0u);
  EXPECT_TRUE(c_->LinkLost());
}

TEST_F(Exchange, LateAnswerWithNothingElsePendingJustClearsTheTimeout) {
  board_.Script(Delayed(300));
  c_->TimeOutMs = 50;
  ResponseRecord record{};
  uint16_t word = 0;
  EXPECT_EQ(ReadWordAt(0x0030, word, record), kRequestNoAnswer);
  ASSERT_TRUE(Eventually([&] { return Access::Pending(*c_) == 0; }));
  EXPECT_EQ(Access::TimedOut(*c_), 0u);
  EXPECT_EQ(Access::Completion(*c_), 0u);
  // The registration ended with the request: the late answer wrote nothing.
  EXPECT_EQ(word, 0);
  EXPECT_EQ(record.resultCode, 2);

  ASSERT_EQ(ReadWordAt(0x0032, word, record), kRequestAnswered);
  EXPECT_EQ(word, 0x0032);
}

TEST_F(Exchange, AnswerAfterTheSpinWakesTheSleepingWaiter) {
  // Answered 300 ms late, long after the waiter stopped spinning and went to sleep on the
  // answer-complete event; a lost wake-up would keep it asleep until the one-minute deadline.
  board_.Script(Delayed(300));
  c_->TimeOutMs = 60000;
  ResponseRecord record{};
  uint16_t word = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ReadWordAt(0x0050, word, record), kRequestAnswered);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(word, 0x0050);
  EXPECT_FALSE(c_->LinkLost());
}

TEST_F(Exchange, SnapshotsStreamWhileExchangesRun) {
  ResponseRecord record{};
  SetPending(&c_->engine, &record, nullptr, 0, c_->NextSequence());
  ASSERT_EQ(StartAuto(&c_->engine, 8), kRequestAnswered);
  ASSERT_TRUE(board_.AutoTransferRunning());

  uint32_t lastNumber = 0;
  uint32_t exchanges = 0;
  std::array<uint8_t, wire::kGmSize> gm{};
  std::array<uint8_t, wire::kMfrSize> mfr{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (board_.SnapshotCount() < 40 && std::chrono::steady_clock::now() < deadline) {
    uint16_t word = 0;
    const uint16_t address = static_cast<uint16_t>((exchanges * 2) % 0x2400);
    ASSERT_EQ(ReadWordAt(address, word, record), kRequestAnswered) << exchanges;
    ASSERT_EQ(word, address);
    ASSERT_EQ(record.command, wire::READ_WORD);
    ++exchanges;
    if (ReadGM(&c_->engine, gm.data()) == 0) {
      ASSERT_TRUE(sim::VirtualBoard::IsWholeGM(gm.data()));
      ASSERT_EQ(ReadMFR(&c_->engine, mfr.data()), 0);
      const uint32_t number = sim::VirtualBoard::SnapshotNumberOfMFR(mfr.data());
      ASSERT_GE(number, lastNumber);
      lastNumber = number;
    }
  }
  EXPECT_GE(board_.SnapshotCount(), 40u);
  EXPECT_GT(lastNumber, 0u);

  SetPending(&c_->engine, &record, nullptr, 0, c_->NextSequence());
  ASSERT_EQ(StopAuto(&c_->engine), kRequestAnswered);
  EXPECT_FALSE(c_->LinkLost());
  EXPECT_EQ(Access::Pending(*c_), 0u);
}

// Calls spaced so that the reader thread goes back to watching the port before each one (it does
// after a quiet spell), while snapshots stream: each call asks the reader for the port, answers
// come a byte at a time and may begin before the reader let go, and snapshots arrive while the
// caller reads. Every answer must be its own, whole, and every snapshot whole.
TEST_F(Exchange, SplitAnswersAndSnapshotsAcrossTheReaderLettingGo) {
  ResponseRecord record{};
  SetPending(&c_->engine, &record, nullptr, 0, c_->NextSequence());
  ASSERT_EQ(StartAuto(&c_->engine, 8), kRequestAnswered);
  std::array<uint8_t, wire::kGmSize> gm{};
  for (uint16_t i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 1 : 25));
    Fault split = OfKind(Fault::Kind::Split);
    split.splitGap = std::chrono::microseconds(300 * (i % 4));
    board_.Script(split);
    uint16_t word = 0;
    const uint16_t address = static_cast<uint16_t>(0x0100 + i * 2);
    ASSERT_EQ(ReadWordAt(address, word, record), kRequestAnswered) << i;
    ASSERT_EQ(word, address) << i;
    if (ReadGM(&c_->engine, gm.data()) == 0) {
      ASSERT_TRUE(sim::VirtualBoard::IsWholeGM(gm.data())) << i;
    }
  }
  const uint32_t snapshots = board_.SnapshotCount();
  EXPECT_TRUE(Eventually([&] { return board_.SnapshotCount() > snapshots; }));
  SetPending(&c_->engine, &record, nullptr, 0, c_->NextSequence());
  ASSERT_EQ(StopAuto(&c_->engine), kRequestAnswered);
  EXPECT_FALSE(c_->LinkLost());
  EXPECT_EQ(Access::Pending(*c_), 0u);
}

// The board hangs up while the caller waits on the port for its answer: the caller sees it and
// the link is lost at once, long before the request's own deadline.
TEST_F(Exchange, HangUpWhileTheCallerReadsEndsTheCallAtOnce) {
  ResponseRecord record{};
  uint16_t word = 0;
  ASSERT_EQ(ReadWordAt(0x0010, word, record), kRequestAnswered);  // callers read for themselves now
  c_->TimeOutMs = 60000;
  Fault hangUp = OfKind(Fault::Kind::HangUp);
  board_.Script(hangUp);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadWordAt(0x0012, word, record), kRequestNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "it waited for its timeout";
  EXPECT_TRUE(c_->LinkLost());
}

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

std::atomic<uint32_t> disconnectWait{0xDEAD};
void RecordDisConnectWait(const char* label, uint32_t result) {
  if (std::strcmp(label, "DisConnect()") == 0) disconnectWait = result;
}

// How the board goes away.
enum class Unplug { HangUpFault, BoardStopped };
void PrintTo(Unplug way, std::ostream* os) {
  *os << (way == Unplug::HangUpFault ? "HangUpFault" : "BoardStopped");
}

class BoardGone : public Exchange, public ::testing::WithParamInterface<Unplug> {};

TEST_P(BoardGone, LeavesNoSpinningThreadAndRequestsFail) {
  ResponseRecord record{};
  uint16_t word = 0;
  c_->TimeOutMs = 200;
  if (GetParam() == Unplug::HangUpFault) {
    board_.Script(OfKind(Fault::Kind::HangUp));
  } else {
    board_.Stop();
  }
  EXPECT_EQ(ReadWordAt(0x0040, word, record), kRequestNoAnswer);
  EXPECT_TRUE(c_->LinkLost());
  c_->TimeOutMs = 100;
  EXPECT_EQ(ReadWordAt(0x0042, word, record), kRequestNoAnswer);

  // An idle process: a reader thread polling a dead port would burn most of a core here.
  const double before = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT(ProcessCpuMs() - before, 200.0);

  disconnectWait = 0xDEAD;
  SetTraceHook(&RecordDisConnectWait);
  c_->DisConnect();
  SetTraceHook(nullptr);
  EXPECT_EQ(disconnectWait.load(),
            kWaitSignalled);  // the thread had ended already, or ended on the stop at once
  EXPECT_EQ(Access::Port(*c_), kInvalidPort);
}

INSTANTIATE_TEST_SUITE_P(Ways, BoardGone, ::testing::Values(Unplug::HangUpFault, Unplug::BoardStopped),
                         [](const ::testing::TestParamInfo<Unplug>& info) {
                           return std::string(info.param == Unplug::HangUpFault ? "HangUpFault"
                                                                                : "BoardStopped");
                         });

TEST_F(Exchange, AnIdleOpenConnectionCostsNoProcessorTime) {
  const double before = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(ProcessCpuMs() - before, 250.0);
}

}  // namespace
}  // namespace zel
