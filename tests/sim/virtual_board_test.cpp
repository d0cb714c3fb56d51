// SPDX-License-Identifier: MIT
// The board's firmware as the library meets it: raw frames through the pseudo-terminal.
#include <gtest/gtest.h>

#include <memory>

#include "raw_port.h"
#include "virtual_board.h"
#include "wire_format.h"

namespace zel::sim {
namespace {

using test::RawPort;
using test::RequestFrame;
using test::ResponseFrame;
using Bytes = std::vector<uint8_t>;

// Raw request frames go in through the pseudo-terminal, and the answers are checked byte for byte
// against frames built from the wire format. The fixture starts a fresh board for each test and
// opens its slave path. Where an answer alone proves too little, the tests also ask the board
// object directly for its words, protect entries and counters. Tests that need other options build
// their own board, and the snapshot checks at the end use static functions without a running
// board.
class VirtualBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board.Start());
    // SlavePath() is asked for only after Start() succeeded; a fatal failure here keeps the test
    // body from running with a null port.
    port = std::make_unique<RawPort>(board.SlavePath());
    ASSERT_TRUE(port->IsOpen());
  }

  // Declared before the port, so it is destroyed after it: the port closes its end while the board
  // still exists.
  VirtualBoard board;
  std::unique_ptr<RawPort> port;
};

TEST_F(VirtualBoardTest, WordRoundTripKeepsTheLowByteAtTheEvenAddress) {
  // Address and value travel high byte first: 0x00, 0x10 is address 0x0010 and 0x12, 0x34 is the
  // value 0x1234. The body {1} is the result code for success.
  EXPECT_EQ(port->Exchange(wire::WRITE_WORD, 5, {0x00, 0x10, 0x12, 0x34}),
            ResponseFrame(wire::WRITE_WORD, 5, 0, {1}));
  EXPECT_EQ(board.Word(0x0010), 0x1234);
  // The READ_WORD example of the wire format, answered as it shows.
  port->Write({0x02, 0x01, 0x01, 0x02, 0x00, 0x02, 0x00, 0x10, 0x03});
  EXPECT_EQ(port->ReadFrame(), (Bytes{0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0x03, 0x01, 0x12, 0x34, 0x03}));
  // In memory order the low byte comes first.
  EXPECT_EQ(port->Exchange(wire::READ_DATA, 6, {0x00, 0x10, 0x00, 0x02}),
            ResponseFrame(wire::READ_DATA, 6, 0, {1, 0x34, 0x12}));
}

TEST_F(VirtualBoardTest, BlockRoundTripCarriesFrameBytesInsideTheBlock) {
  // The WRITE_DATA example of the wire format.
  port->Write({0x02, 0x22, 0x00, 0x07, 0x00, 0x08, 0x01, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x03});
  EXPECT_EQ(port->ReadFrame(), ResponseFrame(wire::WRITE_DATA, 7, 0, {1}));
  // The block lands in memory order, so the bytes AA BB at 0x0100 read back as the word 0xBBAA.
  EXPECT_EQ(board.Word(0x0100), 0xBBAA);
  EXPECT_EQ(board.Word(0x0102), 0xDDCC);

  // The largest block, at the end of memory, full of STX and ETX bytes.
  Bytes block(wire::kMaxBlockBytes);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(i % 3 == 0 ? 0x02 : i % 3 == 1 ? 0x03 : i);
  // Address 0x2100 and count 0x0300 (768): the block ends at 0x2400, just past the last byte of
  // memory. The count is written out here, so it must agree with kMaxBlockBytes.
  Bytes payload{0x21, 0x00, 0x03, 0x00};
  payload.insert(payload.end(), block.begin(), block.end());
  EXPECT_EQ(port->Exchange(wire::WRITE_DATA, 8, payload), ResponseFrame(wire::WRITE_DATA, 8, 0, {1}));
  Bytes expected{1};
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(port->Exchange(wire::READ_DATA, 9, {0x21, 0x00, 0x03, 0x00}),
            ResponseFrame(wire::READ_DATA, 9, 0, expected));
}

TEST_F(VirtualBoardTest, VersionIdentityAndReset) {
  // The version comes low byte first, unlike the words: a board started with version 155 answers
  // 0x55, 0x01.
  port->Write({0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x03});
  EXPECT_EQ(port->ReadFrame(),
            (Bytes{0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x04, 0x01, 0x23, 0x01, 0x00, 0x03}));
  EXPECT_EQ(port->Exchange(wire::READ_WORD, 2, {0x3F, 0x02}),
            ResponseFrame(wire::READ_WORD, 2, 0, {1, 0x00, 0x01}));

  // Both writes to 0x3F00 are answered with success, so the answer does not tell whether a reset
  // happened; only the count does.
  EXPECT_EQ(port->Exchange(wire::WRITE_WORD, 3, {0x3F, 0x00, 0x00, 0x01}),
            ResponseFrame(wire::WRITE_WORD, 3, 0, {1}));
  EXPECT_EQ(port->Exchange(wire::WRITE_WORD, 4, {0x3F, 0x00, 0x00, 0x02}),
            ResponseFrame(wire::WRITE_WORD, 4, 0, {1}));
  EXPECT_EQ(board.ResetCount(), 1u);  // only a 1 resets

  // SetWord changes the identity from the board's side, while a WRITE_WORD to the same address is
  // refused.
  board.SetWord(0x3F02, 0x1236);
  EXPECT_EQ(port->Exchange(wire::READ_WORD, 5, {0x3F, 0x02}),
            ResponseFrame(wire::READ_WORD, 5, 0, {1, 0x12, 0x36}));
}

TEST_F(VirtualBoardTest, ProtectEntriesRoundTrip) {
  const Bytes entry{0x02, 0x03, 0x10, 0x20, 0x30, 0x40, 0x50, 0xFF};
  Bytes payload{63};
  payload.insert(payload.end(), entry.begin(), entry.end());
  EXPECT_EQ(port->Exchange(wire::WRITE_PROTECT, 1, payload), ResponseFrame(wire::WRITE_PROTECT, 1, 0, {1}));
  const auto stored = board.ProtectEntry(63);
  EXPECT_EQ(Bytes(stored.begin(), stored.end()), entry);
  Bytes expected{1};
  expected.insert(expected.end(), entry.begin(), entry.end());
  EXPECT_EQ(port->Exchange(wire::READ_PROTECT, 2, {63}), ResponseFrame(wire::READ_PROTECT, 2, 0, expected));
  // An entry never written reads as zeros with result code 1, which also shows that the write to
  // 63 did not reach entry 0.
  EXPECT_EQ(port->Exchange(wire::READ_PROTECT, 3, {0}),
            ResponseFrame(wire::READ_PROTECT, 3, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A refusal is an ordinary response with the request's command and sequence, status 0 and the
// single body byte 0. The cases sit right at the limits: 0x2400 is the first address past memory,
// a block of 4 at 0x23FE would end at 0x2402, and 0x0321 is 801.
TEST_F(VirtualBoardTest, RefusedRequestsGetResultCodeZeroAndChangeNothing) {
  struct Case {
    const char* what;
    uint8_t command;
    Bytes payload;
  };
  const Bytes entry(8, 0x77);
  Bytes protect64{64};
  protect64.insert(protect64.end(), entry.begin(), entry.end());
  const Case cases[] = {
      {"odd word", wire::READ_WORD, {0x00, 0x01}},
      {"word past memory", wire::READ_WORD, {0x24, 0x00}},
      {"reset register read", wire::READ_WORD, {0x3F, 0x00}},
      {"word with a short payload", wire::READ_WORD, {0x00}},
      {"identity write", wire::WRITE_WORD, {0x3F, 0x02, 0x00, 0x05}},
      {"odd word write", wire::WRITE_WORD, {0x00, 0x03, 0x00, 0x05}},
      {"block past memory", wire::READ_DATA, {0x23, 0xFE, 0x00, 0x04}},
      {"empty block", wire::READ_DATA, {0x00, 0x00, 0x00, 0x00}},
      {"block of 769", wire::READ_DATA, {0x00, 0x00, 0x03, 0x01}},
      {"block shorter than its count", wire::WRITE_DATA, {0x00, 0x00, 0x00, 0x04, 0x11, 0x22}},
      {"protect index 64", wire::READ_PROTECT, {64}},
      {"protect write 64", wire::WRITE_PROTECT, protect64},
      {"interval 7", wire::START_AUTO, {0x00, 0x07}},
      {"interval 801", wire::START_AUTO, {0x03, 0x21}},
      {"unknown command", 0x55, {}},
      {"version with a payload", wire::GET_VERSION, {0x00}},
  };
  uint16_t sequence = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sequence of its own for each case, so a late answer to an earlier case cannot pass for
    // this one.
    ++sequence;
    EXPECT_EQ(port->Exchange(c.command, sequence, c.payload), ResponseFrame(c.command, sequence, 0, {0}));
  }
  // These are the places a wrongly accepted write would most likely show: the short block aimed at
  // 0x0000, the odd write to 0x0003 would hit word 0x0002 if its low bit were ignored, and protect
  // index 64 would hit 63 if it were clamped.
  EXPECT_EQ(board.Word(0x0000), 0);
  EXPECT_EQ(board.Word(0x0002), 0);
  EXPECT_EQ(board.Word(0x3F02), 0x0001);
  EXPECT_EQ(board.ProtectEntry(63), (std::array<uint8_t, 8>{}));
  EXPECT_FALSE(board.AutoTransferRunning());
}

TEST(VirtualBoardPattern, EveryWordHoldsItsAddress) {
  BoardOptions options;
  // Set before the board is constructed from the options, which is why this test does not use the
  // fixture's board.
  options.patternMemory = true;
  VirtualBoard board(options);
  ASSERT_TRUE(board.Start());
  RawPort port(board.SlavePath());
  EXPECT_EQ(board.Word(0x0000), 0x0000);
  EXPECT_EQ(board.Word(0x23FE), 0x23FE);
  // The words 0x0100 and 0x0102, each low byte first, give 00 01 02 01.
  EXPECT_EQ(port.Exchange(wire::READ_DATA, 1, {0x01, 0x00, 0x00, 0x04}),
            ResponseFrame(wire::READ_DATA, 1, 0, {1, 0x00, 0x01, 0x02, 0x01}));
  EXPECT_EQ(board.ProtectEntry(5), (std::array<uint8_t, 8>{5, 5, 5, 5, 5, 5, 5, 5}));
}

TEST_F(VirtualBoardTest, AutoTransferStreamsWholeSnapshotsUntilStopped) {
  // The answer to the start already carries the auto-transfer status, and it must precede the
  // first snapshot, because Exchange returns whichever frame comes next.
  EXPECT_EQ(port->Exchange(wire::START_AUTO, 1, {0x00, 0x08}),
            ResponseFrame(wire::START_AUTO, 1, wire::kStatusAutoTransfer, {1}));
  EXPECT_TRUE(board.AutoTransferRunning());
  EXPECT_EQ(board.AutoTransferInterval(), 8);

  uint32_t last = 0;
  for (int i = 0; i < 3; ++i) {
    const Bytes frame = port->ReadFrame();
    // Fatal, because ReadFrame returns an empty vector on a timeout and the lines below index into
    // the frame.
    ASSERT_EQ(frame.size(), wire::kSnapshotSize + wire::kResponseOverhead);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 2), (Bytes{0x02, wire::SNAPSHOT}));
    EXPECT_EQ(frame[4], wire::kStatusAutoTransfer);
    EXPECT_EQ(Bytes(frame.begin() + 5, frame.begin() + 7), (Bytes{0x02, 0x08}));
    const uint8_t* body = frame.data() + wire::kResponseHeaderSize;
    const uint32_t number = VirtualBoard::SnapshotNumberOfMFR(body + wire::kMfrOffset);
    // Greater, not exactly one more, so a skipped snapshot number is no failure.
    EXPECT_GT(number, last);  // each snapshot differs from the one before
    last = number;
    EXPECT_TRUE(VirtualBoard::IsWholeGM(body));
    // A snapshot's content follows from its number alone, so the whole body can be rebuilt and
    // compared.
    const auto expected = VirtualBoard::SnapshotBody(number);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), body));
  }

  // Snapshots may still come before the answer; none comes after it.
  port->Write(RequestFrame(wire::STOP_AUTO, 2));
  Bytes frame;
  do {
    frame = port->ReadFrame();
    // Must come before the loop's condition, which reads frame[1]; on a timeout it ends the test
    // instead of looping.
    ASSERT_FALSE(frame.empty());
  } while (frame[1] == wire::SNAPSHOT);
  EXPECT_EQ(frame, ResponseFrame(wire::STOP_AUTO, 2, 0, {1}));
  EXPECT_FALSE(board.AutoTransferRunning());
  EXPECT_EQ(board.AutoTransferInterval(), 8);  // the interval it was last started with

  // A snapshot can also be sent while no auto transfer runs; its status byte is then 0.
  board.PushSnapshot();
  frame = port->ReadFrame();
  ASSERT_EQ(frame.size(), wire::kSnapshotSize + wire::kResponseOverhead);
  EXPECT_EQ(frame[4], 0);
  EXPECT_EQ(VirtualBoard::SnapshotNumberOfMFR(frame.data() + wire::kResponseHeaderSize + wire::kMfrOffset),
            board.SnapshotCount());
}

TEST(VirtualBoardSnapshot, ChangesAFewBytesAtATimeAndATornGmIsNotWhole) {
  // Besides plain steps, these include carries: 255 to 256 changes the second byte of the number,
  // and 65535 to 65536 the third.
  for (uint32_t number : {1u, 41u, 255u, 256u, 2047u, 65535u}) {
    const auto first = VirtualBoard::SnapshotBody(number);
    const auto second = VirtualBoard::SnapshotBody(number + 1);
    EXPECT_EQ(VirtualBoard::SnapshotNumberOfMFR(second.data() + wire::kMfrOffset), number + 1);
    size_t changed = 0;
    for (size_t i = 0; i < wire::kGmSize; ++i)
      changed += first[wire::kGmOffset + i] != second[wire::kGmOffset + i];
    // The counter and its mirror, the stepping byte's old and new place, and now and then a
    // slow counter or a carry: a running chip's few bytes, never the whole area.
    EXPECT_GE(changed, 4u) << number;
    EXPECT_LE(changed, 12u) << number;
    EXPECT_TRUE(VirtualBoard::IsWholeGM(first.data() + wire::kGmOffset)) << number;
    // Torn anywhere: the start of one snapshot and the end of the next is whole only where
    // it is one of the two (their ends were equal from the split on).
    for (size_t split = 1; split < wire::kGmSize; ++split) {
      auto torn = first;
      std::copy(second.begin() + split, second.begin() + wire::kGmSize, torn.begin() + split);
      // If the last differing byte is at index 10, every split from 11 on leaves the first
      // snapshot intact, and that must count as whole. Comparing with the first alone relies on
      // byte 0 differing between neighbours: were it equal, split 1 would rebuild the second
      // snapshot, which is whole without being the first.
      const bool isFirst = std::equal(torn.begin(), torn.begin() + wire::kGmSize, first.begin());
      ASSERT_EQ(VirtualBoard::IsWholeGM(torn.data() + wire::kGmOffset), isFirst)
          << number << " split " << split;
    }
  }
}

}  // namespace
}  // namespace zel::sim
