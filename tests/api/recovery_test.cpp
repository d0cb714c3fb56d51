// SPDX-License-Identifier: MIT
// Requests without answer: the recovery exchange, its outcome (9 or 10) and the link-lost state.
//
// A request goes unanswered when the board is scripted Silent and the timeout is short. Its
// "late answer" is written by the board right before the answer to the recovery's first
// attempt (a Noise fault carrying the frame), which is the order in which a slow board's
// answers arrive; the first answer after a timeout completes nothing, so the attempt then
// completes with its own answer. Cases where an attempt must time out cost its full 1000 ms.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "board_fixture.h"
#include "zelport.h"

namespace zel::test {
namespace {

using Recovery = BoardFixture;
using Kind = sim::Fault::Kind;

const std::vector<uint8_t> kQuietPayload{0x05, 0x04, 0x00, 0x00};

sim::Fault Silent() { return {.kind = Kind::Silent}; }
sim::Fault AfterNoise(std::vector<uint8_t> noise) { return {.kind = Kind::Noise, .noise = std::move(noise)}; }

// The sequence numbers drawn follow one another, one per request.
void ExpectConsecutiveSequences(const std::vector<sim::Request>& requests) {
  for (size_t i = 1; i < requests.size(); ++i) {
    const uint16_t next = static_cast<uint16_t>(requests[i - 1].sequence + 1);
    EXPECT_EQ(requests[i].sequence, next == 0 ? 1 : next) << i;  // the numbers wrap past 0
  }
}

// Every exchanging function runs the recovery after a request without answer.
TEST_F(Recovery, EveryExchangingFunctionRecoversAndLosesTheLink) {
  struct Case {
    const char* name;
    uint8_t command;
    std::vector<uint8_t> answerBody;  // of the late answer
    std::function<int32_t(ZelHandle)> call;
    bool autoRunning;  // auto transfer marked running when the request goes unanswered
  };
  static uint16_t word;
  static std::array<uint8_t, 16> bytes;
  const Case cases[] = {
      {"ZelReadWord",
       wire::READ_WORD,
       {1, 0, 0},
       [](ZelHandle h) { return ZelReadWord(h, 0, &word); },
       false},
      {"ZelWriteWord", wire::WRITE_WORD, {1}, [](ZelHandle h) { return ZelWriteWord(h, 0, 1); }, false},
      {"ZelReadData",
       wire::READ_DATA,
       {1, 0, 0},
       [](ZelHandle h) { return ZelReadData(h, 0, 1, bytes.data()); },
       false},
      {"ZelWriteData",
       wire::WRITE_DATA,
       {1},
       [](ZelHandle h) { return ZelWriteData(h, 0, 8, bytes.data()); },
       false},
      {"ZelReadProtect",
       wire::READ_PROTECT,
       {1, 0, 0, 0, 0, 0, 0, 0, 0},
       [](ZelHandle h) { return ZelReadProtect(h, 0, bytes.data()); },
       false},
      {"ZelWriteProtect",
       wire::WRITE_PROTECT,
       {1},
       [](ZelHandle h) { return ZelWriteProtect(h, 0, bytes.data()); },
       false},
      {"ZelGetFirmwareVersion",
       wire::GET_VERSION,
       {1, 0x23, 0x01, 0x00},
       [](ZelHandle h) { return ZelGetFirmwareVersion(h) == -1 ? 0 : 1; },
       false},
      {"ZelBoardID",
       wire::READ_WORD,
       {1, 0, 1},
       [](ZelHandle h) { return ZelBoardID(h) == -1 ? 0 : 1; },
       false},
      // Marked running before the recovery runs, so the recovery stops it again.
      {"ZelStartAutoTrans",
       wire::START_AUTO,
       {1},
       [](ZelHandle h) { return ZelStartAutoTrans(h, 800); },
       true},
  };
  AddBoard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board().ClearRequests();
    const ZelHandle handle = Open(0);
    ASSERT_NE(handle, ZEL_INVALID_HANDLE);
    Board().Script(Silent());
    Board().Script(AfterNoise(LateAnswer(c.command, NextSequenceOf(Board()), c.answerBody)));
    ZelSetTimeOutMs(handle, 10);

    EXPECT_EQ(c.call(handle), 0);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT);
    const auto requests = Board().Requests();
    ASSERT_EQ(requests.size(), c.autoRunning ? 4u : 3u) << "version, request, write (, stop)";
    EXPECT_EQ(requests[1].command, c.command);
    EXPECT_EQ(requests[2].command, wire::WRITE_WORD);
    EXPECT_EQ(requests[2].payload, kQuietPayload);
    if (c.autoRunning) {
      EXPECT_EQ(requests[3].command, wire::STOP_AUTO);
    }
    ExpectConsecutiveSequences(requests);
    EXPECT_EQ(Connection(handle).AutoTransInterval, 0);
    EXPECT_EQ(Connection(handle).TimeOutMs, 1000) << "the timeout puts the default back";

    EXPECT_EQ(ZelReadWord(handle, 0x3F02, nullptr), 0);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST) << "for good, although the recovery succeeded";
    EXPECT_EQ(ZelCloseHandle(handle), 1);
  }
}

TEST_F(Recovery, StopAutoTransWithoutAnswerStopsAgainInTheRecovery) {
  const ZelHandle handle = OpenOne();
  ASSERT_EQ(ZelStartAutoTrans(handle, 800), 1);
  const uint16_t sequence = NextSequenceOf(Board());
  Board().ClearRequests();
  Board().Script(Silent());
  Board().Script(AfterNoise(LateAnswer(wire::STOP_AUTO, sequence)));
  ZelSetTimeOutMs(handle, 10);
  EXPECT_EQ(ZelStopAutoTrans(handle), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT);
  EXPECT_EQ(Commands(Board()), (std::vector<uint8_t>{wire::STOP_AUTO, wire::WRITE_WORD, wire::STOP_AUTO}));
  EXPECT_EQ(Connection(handle).AutoTransInterval, 0);
  EXPECT_FALSE(Board().AutoTransferRunning());
}

// With auto transfer marked running the recovery's outcome is that of its stop alone.
TEST_F(Recovery, OutcomeWithAutoTransferIsTheStopAttempt) {
  struct Case {
    const char* what;
    std::function<std::vector<sim::Fault>(uint16_t requestSequence)> script;
    uint32_t code;
    uint16_t intervalAfter;
  };
  const Case cases[] = {
      // The write attempt completes with a refusal; the stop goes through.
      {"write refused, stop succeeds",
       [](uint16_t sequence) {
         return std::vector<sim::Fault>{Silent(),
                                        {.kind = Kind::Noise,
                                         .noise = LateAnswer(wire::READ_WORD, sequence, {1, 0, 0}),
                                         .body = std::vector<uint8_t>{0}},
                                        {}};
       },
       ZEL_ERR_TIMEOUT, 0},
      {"write succeeds, stop refused",
       [](uint16_t sequence) {
         return std::vector<sim::Fault>{Silent(),
                                        AfterNoise(LateAnswer(wire::READ_WORD, sequence, {1, 0, 0})),
                                        {.kind = Kind::ResultCode, .resultCode = 0}};
       },
       ZEL_ERR_TIMEOUT_FATAL, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_.Clear();
    boards_.clear();
    const ZelHandle handle = OpenOne();
    ASSERT_EQ(ZelStartAutoTrans(handle, 800), 1);
    for (const sim::Fault& fault : c.script(NextSequenceOf(Board()))) Board().Script(fault);
    Board().ClearRequests();
    ZelSetTimeOutMs(handle, 10);
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0, &word), 0);
    EXPECT_EQ(ZelGetLastError(), c.code);
    EXPECT_EQ(Commands(Board()), (std::vector<uint8_t>{wire::READ_WORD, wire::WRITE_WORD, wire::STOP_AUTO}));
    ExpectConsecutiveSequences(Board().Requests());
    EXPECT_EQ(Connection(handle).AutoTransInterval, c.intervalAfter);
  }
}

// A board answers a read of the session that gave up only when the next session reads too. Each
// session starts its numbers anywhere, so the late answer is not the next session's: that read
// gets its own word or reports the other number (13), never the word of the earlier read.
TEST_F(Recovery, LateAnswerFromAnEarlierSessionNeverGivesItsData) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    source_.Clear();
    boards_.clear();
    const ZelHandle earlier = OpenOne({.patternMemory = true});
    Board().Script({.kind = Kind::NextSession});
    ZelSetTimeOutMs(earlier, 20);
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(earlier, 0x0100, &word), 0);
    EXPECT_EQ(ZelCloseHandle(earlier), 1);

    const ZelHandle next = Open(0);
    ASSERT_NE(next, ZEL_INVALID_HANDLE);
    word = 0xFFFF;
    if (ZelReadWord(next, 0x0200, &word) == 1) {
      EXPECT_EQ(word, 0x0200);
    } else {
      EXPECT_EQ(ZelGetLastError(), ZEL_ERR_SEQUENCE);
      EXPECT_EQ(word, 0xFFFF);
    }
    EXPECT_EQ(ZelCloseHandle(next), 1);
  }
}

// A board that never answers the request itself answers the recovery in vain: the first answer
// after a timeout completes nothing, so the recovery's own wait runs out too.
TEST_F(Recovery, RequestNeverAnsweredFailsTheRecovery) {
  const ZelHandle handle = OpenOne();
  Board().ClearRequests();
  Board().Script(Silent());
  ZelSetTimeOutMs(handle, 10);
  EXPECT_EQ(ZelWriteWord(handle, 0, 1), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT_FATAL);
  EXPECT_EQ(Commands(Board()), (std::vector<uint8_t>{wire::WRITE_WORD, wire::WRITE_WORD}));
}

TEST_F(Recovery, CloseWhoseStopGoesUnansweredClosesOnTheSecondTry) {
  const ZelHandle handle = OpenOne();
  ASSERT_EQ(ZelStartAutoTrans(handle, 800), 1);
  Board().Script(Silent());
  Board().Script(AfterNoise(LateAnswer(wire::STOP_AUTO, NextSequenceOf(Board()))));
  ZelSetTimeOutMs(handle, 10);
  EXPECT_EQ(ZelCloseHandle(handle), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT);
  EXPECT_TRUE(Connection(handle).LinkLost());
  EXPECT_EQ(Connection(handle).AutoTransInterval, 0) << "the recovery stopped it";
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
}

}  // namespace
}  // namespace zel::test
