// SPDX-License-Identifier: MIT
// Scripted faults and the line's life: late, missing and altered answers, closes and unplugging.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "raw_port.h"
#include "virtual_board.h"
#include "wire_format.h"

namespace zel::sim {
namespace {

using namespace std::chrono_literals;
using test::RawPort;
using test::RequestFrame;
using test::ResponseFrame;
using Bytes = std::vector<uint8_t>;
using Kind = Fault::Kind;

// Polls a condition that another thread makes true; false only when it never came.
template <typename Condition>
bool Eventually(Condition condition) {
  // The condition is tested before the clock, so it gets at least one try, and one that already
  // holds costs no sleep.
  const auto end = std::chrono::steady_clock::now() + RawPort::kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class VirtualBoardFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board.Start());
    // The word behind most expected answers here: READ_WORD returns result code 1, then 0x12 0x34,
    // high byte first.
    board.SetWord(0x0010, 0x1234);
    port = std::make_unique<RawPort>(board.SlavePath());
    ASSERT_TRUE(port->IsOpen());
  }

  Bytes ReadWordRequest(uint16_t sequence) const {
    // The payload is the address 0x0010, high byte first.
    return RequestFrame(wire::READ_WORD, sequence, {0x00, 0x10});
  }

  // Declared before the port, so it is destroyed after it: the client's end closes while the board
  // still exists.
  VirtualBoard board;
  std::unique_ptr<RawPort> port;
};

TEST_F(VirtualBoardFaultTest, ScriptedFaultsShapeTheAnswerOfOneRequest) {
  const Bytes normal = ResponseFrame(wire::READ_WORD, 0x0102, 0, {1, 0x12, 0x34});
  auto with = [](Bytes before, Bytes frame, Bytes after) {
    before.insert(before.end(), frame.begin(), frame.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  Bytes badEtx = normal;
  // Only the last byte differs. Length and body stay valid, so the client can still find the end
  // of the frame.
  badEtx.back() = 0xEE;
  struct Case {
    const char* what;
    Fault fault;
    Bytes expected;
  };
  // The sequence is shifted by the delta: 0x0102 - 2 = 0x0100. A result code replaces the whole
  // body, while the malformed answer's extra 0xEE is counted in its length field, so the frame
  // itself stays well formed.
  const Case cases[] = {
      {"split", Fault{.kind = Kind::Split}, normal},
      {"other sequence", Fault{.kind = Kind::OtherSequence, .sequenceDelta = -2},
       ResponseFrame(wire::READ_WORD, 0x0100, 0, {1, 0x12, 0x34})},
      {"other command", Fault{.kind = Kind::OtherCommand, .command = wire::READ_PROTECT},
       ResponseFrame(wire::READ_PROTECT, 0x0102, 0, {1, 0x12, 0x34})},
      {"result code", Fault{.kind = Kind::ResultCode, .resultCode = 7},
       ResponseFrame(wire::READ_WORD, 0x0102, 0, {7})},
      {"malformed", Fault{.kind = Kind::Malformed},
       ResponseFrame(wire::READ_WORD, 0x0102, 0, {1, 0x12, 0x34, 0xEE})},
      {"bad etx", Fault{.kind = Kind::BadEtx}, badEtx},
      {"noise and trailing", Fault{.kind = Kind::Noise, .noise = {0xFF, 0x03}, .trailing = {0x02, 0xAA}},
       with({0xFF, 0x03}, normal, {0x02, 0xAA})},
      {"device status", Fault{.kind = Kind::None, .deviceStatus = 0x81},
       ResponseFrame(wire::READ_WORD, 0x0102, 0x81, {1, 0x12, 0x34})},
      {"body", Fault{.kind = Kind::None, .body = Bytes{1, 9, 9, 9, 9}},
       ResponseFrame(wire::READ_WORD, 0x0102, 0, {1, 9, 9, 9, 9})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board.Script(c.fault);
    port->Write(ReadWordRequest(0x0102));
    // Read by size, not with ReadFrame: noise in front would shift the length field, and trailing
    // bytes would be left for the next case. Anything a case sends beyond its expected bytes shows
    // up as a mismatch in the following one.
    EXPECT_EQ(port->Read(c.expected.size()), c.expected);
  }
  // The script is used up: the next answer is normal again.
  port->Write(ReadWordRequest(0x0102));
  EXPECT_EQ(port->ReadFrame(), normal);
}

TEST_F(VirtualBoardFaultTest, MalformedBlockAnswerCarriesMoreThanAnyAnswerMay) {
  board.Script(Fault{.kind = Kind::Malformed});
  // Asks for two words from 0x0010 on; the answer is oversized whatever the count.
  const Bytes frame = port->Exchange(wire::READ_DATA, 1, {0x00, 0x10, 0x00, 0x02});
  // Result code, a full block and one byte too many, on top of the frame's own overhead. Asserted,
  // because the indexes below need a frame this long.
  ASSERT_EQ(frame.size(), wire::kResponseOverhead + 1 + wire::kMaxBlockBytes + 1);
  // Offset 7 holds the result code, so the data starts at 8. Block data comes low byte first:
  // 0x1234 arrives as 34 12, the reverse of a READ_WORD answer.
  EXPECT_EQ(frame[8], 0x34);
  EXPECT_EQ(frame[9], 0x12);
}

TEST_F(VirtualBoardFaultTest, RefusalCarriesOutNothingWhileOtherFaultsDo) {
  board.Script(Fault{.kind = Kind::ResultCode, .resultCode = 2});
  EXPECT_EQ(port->Exchange(wire::WRITE_WORD, 1, {0x00, 0x10, 0x55, 0x55}),
            ResponseFrame(wire::WRITE_WORD, 1, 0, {2}));
  EXPECT_EQ(board.Word(0x0010), 0x1234);

  board.Script(Fault{.kind = Kind::Silent});
  // Written without reading, since no answer will come and Exchange would wait out its deadline.
  port->Write(RequestFrame(wire::WRITE_WORD, 2, {0x00, 0x10, 0x66, 0x66}));
  // This answer also shows that the board is done with the write before it, so the word can be
  // checked without a wait.
  EXPECT_EQ(port->Exchange(wire::GET_VERSION, 3),
            ResponseFrame(wire::GET_VERSION, 3, 0, {1, 0x23, 0x01, 0x00}));
  EXPECT_EQ(board.Word(0x0010), 0x6666);  // the request was carried out, only its answer lost
}

TEST_F(VirtualBoardFaultTest, SilentRequestIsKeptAndLaterOnesAreAnswered) {
  board.Script(Fault{.kind = Kind::Silent});
  port->Write(ReadWordRequest(1));
  // Waits until the board has taken the request, as there is no answer to tell the test so.
  ASSERT_TRUE(board.WaitForRequests(1, RawPort::kDeadline));
  EXPECT_EQ(port->Exchange(wire::GET_VERSION, 2),
            ResponseFrame(wire::GET_VERSION, 2, 0, {1, 0x23, 0x01, 0x00}));

  const auto requests = board.Requests();
  // The unanswered request counts as well. Asserted, because the entries are indexed next.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, wire::READ_WORD);
  EXPECT_EQ(requests[0].sequence, 1);
  EXPECT_EQ(requests[0].payload, (Bytes{0x00, 0x10}));
  EXPECT_EQ(requests[1].command, wire::GET_VERSION);
  EXPECT_TRUE(requests[1].payload.empty());

  board.ClearRequests();
  // Here the timeout is the expected result and is waited out in full, hence 20 ms and not the
  // usual deadline.
  EXPECT_FALSE(board.WaitForRequests(1, 20ms));
}

TEST_F(VirtualBoardFaultTest, LateAnswerDoesNotHoldBackTheAnswerToALaterRequest) {
  // Long enough for the second exchange to finish first, yet well within the 5 seconds ReadFrame
  // waits.
  board.Script(Fault{.kind = Kind::Delay, .delay = 1500ms});
  port->Write(ReadWordRequest(1));
  ASSERT_TRUE(board.WaitForRequests(1, RawPort::kDeadline));
  port->Write(RequestFrame(wire::WRITE_WORD, 2, {0x05, 0x04, 0x00, 0x00}));
  // Frames are read in order of arrival, so the answer to request 2 must come out ahead of the
  // delayed one to request 1.
  EXPECT_EQ(port->ReadFrame(), ResponseFrame(wire::WRITE_WORD, 2, 0, {1}));
  EXPECT_EQ(port->ReadFrame(), ResponseFrame(wire::READ_WORD, 1, 0, {1, 0x12, 0x34}));
}

TEST_F(VirtualBoardFaultTest, AnswerWrittenByteByByteIsNotInterleavedWithTheNext) {
  // The answer has 7 + 3 + 1 = 11 bytes, so its ten gaps stretch it over some 30 ms. The second
  // request, written right behind the first, reaches the board in that time.
  board.Script(Fault{.kind = Kind::Split, .splitGap = 3ms});
  port->Write(ReadWordRequest(1));
  port->Write(RequestFrame(wire::GET_VERSION, 2));
  EXPECT_EQ(port->ReadFrame(), ResponseFrame(wire::READ_WORD, 1, 0, {1, 0x12, 0x34}));
  EXPECT_EQ(port->ReadFrame(), ResponseFrame(wire::GET_VERSION, 2, 0, {1, 0x23, 0x01, 0x00}));
}

TEST_F(VirtualBoardFaultTest, GarbageBeforeARequestAndBrokenRequestsAreSkipped) {
  Bytes bytes{0x00, 0xFF, 0x03};
  Bytes broken = ReadWordRequest(1);
  // No ETX where the length says; its length field then holds an 0x02 that looks like the start
  // of a long frame, which the board gives up when the rest never comes.
  broken.back() = 0x00;
  // Read from that 0x02 on, the length bytes fall on the next frame's leading 0x02 and its
  // command, which claims at least 512 bytes. The good request lies inside this false frame and
  // must be found again once the board gives up.
  bytes.insert(bytes.end(), broken.begin(), broken.end());
  const Bytes good = ReadWordRequest(2);
  bytes.insert(bytes.end(), good.begin(), good.end());
  port->Write(bytes);
  EXPECT_EQ(port->ReadFrame(), ResponseFrame(wire::READ_WORD, 2, 0, {1, 0x12, 0x34}));
  // A request without its ETX is not recorded either.
  EXPECT_EQ(board.Requests().size(), 1u);
}

TEST_F(VirtualBoardFaultTest, ReopenAfterCloseKeepsServing) {
  for (uint16_t round = 1; round <= 2; ++round) {
    // An answer that nobody reads before the close does not reach the next opener, who flushes.
    port->Write(ReadWordRequest(round));
    // The answer must be in the line before the close, but unread, or there would be nothing stale
    // for the next opener to drop.
    ASSERT_TRUE(port->WaitReadable());
    port->Close();
    // The board notices the close on its own thread. Opening again before that could hide the
    // close from it. The count adds up over the rounds, so round 2 needs two closes.
    ASSERT_TRUE(Eventually([&] { return board.SlaveCloseCount() >= round; }));
    port = std::make_unique<RawPort>(board.SlavePath());
    ASSERT_TRUE(port->IsOpen());
    // Sequences 101 and 102 differ from those of the unread answers 1 and 2, so a leftover frame
    // can't pass for this one.
    EXPECT_EQ(port->Exchange(wire::GET_VERSION, 100 + round),
              ResponseFrame(wire::GET_VERSION, 100 + round, 0, {1, 0x23, 0x01, 0x00}));
  }
}

// A NextSession answer stays back through the close and comes in the next session, right before
// the answer to the first request of the same command.
TEST_F(VirtualBoardFaultTest, NextSessionAnswerArrivesBeforeTheNextSessionsOwn) {
  board.Script(Fault{.kind = Kind::NextSession});
  port->Write(ReadWordRequest(7));
  ASSERT_TRUE(board.WaitForRequests(1, RawPort::kDeadline));
  // Had the held answer been released here, Exchange would return sequence 7 instead.
  EXPECT_EQ(port->Exchange(wire::GET_VERSION, 8),
            ResponseFrame(wire::GET_VERSION, 8, 0, {1, 0x23, 0x01, 0x00}))
      << "kept back within its own session";
  port->Close();
  // The session ends for the board only when it has seen the close, so the new one must not open
  // earlier.
  ASSERT_TRUE(Eventually([&] { return board.SlaveCloseCount() >= 1; }));

  port = std::make_unique<RawPort>(board.SlavePath());
  ASSERT_TRUE(port->IsOpen());
  EXPECT_EQ(port->Exchange(wire::GET_VERSION, 1),
            ResponseFrame(wire::GET_VERSION, 1, 0, {1, 0x23, 0x01, 0x00}))
      << "another command does not release it";
  // Changing the word tells the two answers apart: the held one still carries 0x1234, as read when
  // its request was served, and the new one carries 0x5678.
  board.SetWord(0x0010, 0x5678);
  port->Write(ReadWordRequest(2));
  Bytes expected = ResponseFrame(wire::READ_WORD, 7, 0, {1, 0x12, 0x34});
  const Bytes own = ResponseFrame(wire::READ_WORD, 2, 0, {1, 0x56, 0x78});
  expected.insert(expected.end(), own.begin(), own.end());
  // Reading both frames as one run checks their order and that nothing lies between them.
  EXPECT_EQ(port->Read(expected.size()), expected);
}

// The board keeps the latest requests only, however many it serves.
TEST_F(VirtualBoardFaultTest, RequestHistoryKeepsTheLatestOnly) {
  // The 25 extra requests push out sequences 1 to 25, so the oldest one kept is 26.
  constexpr size_t kSent = VirtualBoard::kRequestHistory + 25;
  for (size_t i = 1; i <= kSent; ++i) {
    const auto sequence = static_cast<uint16_t>(i);
    // Asserted so that a board that stops answering ends the test at once, not after one full
    // deadline per remaining request.
    ASSERT_EQ(port->Exchange(wire::GET_VERSION, sequence),
              ResponseFrame(wire::GET_VERSION, sequence, 0, {1, 0x23, 0x01, 0x00}));
  }
  const auto requests = board.Requests();
  ASSERT_EQ(requests.size(), VirtualBoard::kRequestHistory);
  EXPECT_EQ(requests.front().sequence, kSent - VirtualBoard::kRequestHistory + 1);
  EXPECT_EQ(requests.back().sequence, kSent);
}

TEST_F(VirtualBoardFaultTest, HangUpUnplugsTheBoardUntilStartedAgain) {
  board.Script(Fault{.kind = Kind::HangUp});
  port->Write(ReadWordRequest(1));
  EXPECT_TRUE(port->WaitForHangUp());
  // The client may see the hang-up before the board's state changes, so this has to be polled.
  EXPECT_TRUE(Eventually([&] { return !board.Serving(); }));
  EXPECT_EQ(board.Requests().size(), 1u);

  // Plugged in again: a new line with the same memory.
  ASSERT_TRUE(board.Start());
  // The path is asked for again, as the earlier one belonged to the line that was hung up. The
  // fixture's port still holds that old line.
  RawPort again(board.SlavePath());
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(again.Exchange(wire::READ_WORD, 2, {0x00, 0x10}),
            ResponseFrame(wire::READ_WORD, 2, 0, {1, 0x12, 0x34}));
}

TEST_F(VirtualBoardFaultTest, StopEndsServingWhileAnAnswerWaits) {
  // An hour is far beyond every deadline here, so the test passes only if Stop cuts the wait
  // short.
  board.Script(Fault{.kind = Kind::Delay, .delay = 3600s});
  port->Write(ReadWordRequest(1));
  // Makes sure that Stop meets a pending answer, not a request still on its way.
  ASSERT_TRUE(board.WaitForRequests(1, RawPort::kDeadline));
  board.Stop();
  EXPECT_FALSE(board.Serving());
  EXPECT_TRUE(port->WaitForHangUp());
}

}  // namespace
}  // namespace zel::sim
