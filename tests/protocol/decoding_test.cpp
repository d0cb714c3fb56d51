// SPDX-License-Identifier: MIT
// Decoding: the judging table, the record, the copy into the destination and its limits.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine_harness.h"

namespace zel::test {
namespace {

// Feeds hand-made response frames to an Engine and checks what decoding may change: the result
// returned by Feed, the registered record, the registered destination and the list of notified
// commands. A test normally builds an Engine, registers record, destination, size and sequence
// number with SetPending, and then calls Feed; no request is sent, so the send callback plays no
// part. Table-driven tests make a new Engine for each case, which keeps ring contents and pending
// state from leaking between rows. In the judging rows the variant comes last and defaults to 0,
// so only rows about another variant spell it out.
struct JudgeCase {
  uint8_t command;
  uint8_t resultCode;
  size_t dataLength;
  uint8_t expected;
  int32_t variant = 0;
};

TEST(Decoding, JudgesEveryCommandByResultCodeAndDataLength) {
  // The rows pin these rules: with result 1 a read needs its own data length, which is 2 for
  // READ_WORD, 8 for READ_PROTECT, 3 for GET_VERSION and 1 to 768 for READ_DATA. Other results,
  // and the write and auto commands whatever their result, need a length of 0. Under variant 1
  // both protect commands are malformed even when well shaped, while READ_WORD is still accepted.
  const JudgeCase cases[] = {
      {wire::READ_WORD, 1, 2, kDecodeAccepted},
      {wire::READ_WORD, 1, 1, kDecodeMalformed},
      {wire::READ_WORD, 1, 3, kDecodeMalformed},
      {wire::READ_WORD, 1, 0, kDecodeMalformed},
      {wire::READ_WORD, 0, 0, kDecodeAccepted},
      {wire::READ_WORD, 0, 2, kDecodeMalformed},
      {wire::WRITE_WORD, 1, 0, kDecodeAccepted},
      {wire::WRITE_WORD, 1, 1, kDecodeMalformed},
      {wire::WRITE_WORD, 7, 0, kDecodeAccepted},
      {wire::WRITE_WORD, 7, 1, kDecodeMalformed},
      {wire::READ_PROTECT, 1, 8, kDecodeAccepted},
      {wire::READ_PROTECT, 1, 7, kDecodeMalformed},
      {wire::READ_PROTECT, 1, 9, kDecodeMalformed},
      {wire::READ_PROTECT, 2, 0, kDecodeAccepted},
      {wire::READ_PROTECT, 2, 8, kDecodeMalformed},
      {wire::READ_PROTECT, 1, 8, kDecodeMalformed, 1},
      {wire::READ_PROTECT, 2, 0, kDecodeMalformed, 1},
      {wire::WRITE_PROTECT, 1, 0, kDecodeAccepted},
      {wire::WRITE_PROTECT, 0, 0, kDecodeAccepted},
      {wire::WRITE_PROTECT, 1, 8, kDecodeMalformed},
      {wire::WRITE_PROTECT, 1, 0, kDecodeMalformed, 1},
      {wire::READ_DATA, 1, 1, kDecodeAccepted},
      {wire::READ_DATA, 1, 768, kDecodeAccepted},
      {wire::READ_DATA, 1, 0, kDecodeMalformed},
      {wire::READ_DATA, 1, 769, kDecodeMalformed},
      {wire::READ_DATA, 0, 0, kDecodeAccepted},
      {wire::READ_DATA, 0, 4, kDecodeMalformed},
      {wire::WRITE_DATA, 1, 0, kDecodeAccepted},
      {wire::WRITE_DATA, 3, 0, kDecodeAccepted},
      {wire::WRITE_DATA, 1, 4, kDecodeMalformed},
      {wire::START_AUTO, 1, 0, kDecodeAccepted},
      {wire::START_AUTO, 5, 0, kDecodeAccepted},
      {wire::START_AUTO, 1, 1, kDecodeMalformed},
      {wire::STOP_AUTO, 1, 0, kDecodeAccepted},
      {wire::STOP_AUTO, 0, 2, kDecodeMalformed},
      {wire::GET_VERSION, 1, 3, kDecodeAccepted},
      {wire::GET_VERSION, 1, 2, kDecodeMalformed},
      {wire::GET_VERSION, 1, 4, kDecodeMalformed},
      {wire::GET_VERSION, 0, 0, kDecodeAccepted},
      {wire::GET_VERSION, 0, 3, kDecodeMalformed},
      {wire::READ_WORD, 1, 2, kDecodeAccepted, 1},
      {0x55, 1, 2, kDecodeIgnored},
      {0x00, 1, 0, kDecodeIgnored},
      {0xFF, 0, 0, kDecodeIgnored},
  };
  for (const JudgeCase& c : cases) {
    // The int conversions matter because a uint8_t would be streamed as a character instead of a
    // number.
    SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int{c.command} << " result "
                                    << int{c.resultCode} << std::dec << " length " << c.dataLength
                                    << " variant " << c.variant);
    Engine engine({.variant = c.variant});
    ResponseRecord record{};
    // The sequence number matches the frame fed below, and a null destination of size 0 leaves
    // just the judging, the record and the notification to observe.
    SetPending(&engine.fp, &record, nullptr, 0, 0x4242);
    EXPECT_EQ(engine.Feed(AnswerFrame(c.command, 0x4242, c.resultCode, Bytes(c.dataLength, 0x5A), 0x81)),
              c.expected);
    // Only accepted answers are notified; malformed ones fill the record but must leave this list
    // empty.
    EXPECT_EQ(engine.notified, c.expected == kDecodeAccepted ? Bytes{c.command} : Bytes{});
    if (c.expected == kDecodeIgnored) {
      // 2 is the result code the record holds while no answer has reached it, so seeing it here
      // proves that nothing was written.
      EXPECT_EQ(record.resultCode, 2) << "an ignored frame leaves the record alone";
    } else {
      EXPECT_EQ(record.command, c.command) << "accepted and malformed answers fill the record";
      EXPECT_EQ(record.resultCode, c.resultCode);
      EXPECT_EQ(record.dataLength, c.dataLength);
      EXPECT_EQ(record.deviceStatus, 0x81);
    }
    EXPECT_EQ(engine.UsedBytes(), 0) << "every frame is consumed";
  }
}

TEST(Decoding, MatchingAnswerFillsTheRecordAndTheWord) {
  Engine engine;
  ResponseRecord record{};
  uint16_t word = 0;
  SetPending(&engine.fp, &record, &word, sizeof word, 0x0102);
  // Spelled out by hand so that the layout is checked independently of AnswerFrame: STX, command,
  // sequence 0x0102, status 0, body length 3, result 1, data 0x12 0x34, ETX. The body length
  // counts the result code, which is why the record reports 2 data bytes.
  const Bytes answer = {0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0x03, 0x01, 0x12, 0x34, 0x03};
  EXPECT_EQ(engine.Feed(answer), kDecodeAccepted);
  // The data is big-endian on the wire but the destination holds a host value, so 0x12 0x34 must
  // read as 0x1234 whatever the host's byte order.
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(record.command, wire::READ_WORD);
  EXPECT_EQ(record.resultCode, 1);
  EXPECT_EQ(record.dataLength, 2);
  EXPECT_EQ(record.sequence, 0x0102);
  EXPECT_EQ(record.deviceStatus, 0);
  EXPECT_EQ(engine.notified, (Bytes{wire::READ_WORD}));
}

TEST(Decoding, OnlyTheMatchingSuccessfulAnswerIsCopied) {
  struct Case {
    std::string name;
    Bytes answer;
    uint16_t recordSequence;
  };
  // The record is filled in all three cases, even with the foreign sequence 0x0999. Only the copy
  // into the destination depends on a matching sequence, a successful result and a well-formed
  // answer.
  const Case cases[] = {
      {"other sequence", AnswerFrame(wire::READ_WORD, 0x0999, 1, {0x12, 0x34}), 0x0999},
      {"failed answer", AnswerFrame(wire::READ_WORD, 0x0102, 0), 0x0102},
      {"malformed answer", AnswerFrame(wire::READ_WORD, 0x0102, 0, {0x12, 0x34}), 0x0102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    ResponseRecord record{};
    // A marker that differs from the 0x1234 carried by the answers, so any copy would be visible.
    uint16_t word = 0xAAAA;
    SetPending(&engine.fp, &record, &word, sizeof word, 0x0102);
    engine.Feed(c.answer);
    EXPECT_EQ(word, 0xAAAA);
    EXPECT_EQ(record.sequence, c.recordSequence);
  }
}

TEST(Decoding, CopiesOnlyOnceWhileTheExchangeIsPending) {
  Engine engine;
  ResponseRecord record{};
  Bytes destination(4, 0);
  SetPending(&engine.fp, &record, destination.data(), destination.size(), 7);
  // Both answers carry the pending sequence 7. The first one uses up the copy; if the second were
  // copied as well, the destination would read 9, 9, 3, 4.
  engine.Feed(Concat(
      {AnswerFrame(wire::READ_DATA, 7, 1, {1, 2, 3, 4}), AnswerFrame(wire::READ_DATA, 7, 1, {9, 9}, 4)}));
  EXPECT_EQ(destination, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(record.dataLength, 2) << "the second answer fills the record again";
  EXPECT_EQ(record.deviceStatus, 4);
  EXPECT_EQ(engine.notified, (Bytes{wire::READ_DATA, wire::READ_DATA}));
}

TEST(Decoding, LateAnswerDoesNotKeepTheRealAnswerFromItsDestination) {
  // A late answer to an earlier request, then the real one in the same chunk: the record and the
  // destination end up telling the same story.
  Engine engine;
  ResponseRecord record{};
  Bytes destination(4, 0);
  SetPending(&engine.fp, &record, destination.data(), destination.size(), 8);
  engine.Feed(
      Concat({AnswerFrame(wire::READ_WORD, 7, 1, {5, 5}), AnswerFrame(wire::READ_DATA, 8, 1, {1, 2, 3, 4})}));
  // The record was filled twice and the last answer wins. The one for sequence 7 must not use up
  // the single copy, or the destination would still be all zeros.
  EXPECT_EQ(record.sequence, 8);
  EXPECT_EQ(record.command, wire::READ_DATA);
  EXPECT_EQ(destination, (Bytes{1, 2, 3, 4}));
}

TEST(Decoding, EmptyBodyIsMalformedWithTheEtxAsResultCode) {
  Engine engine;
  ResponseRecord record{};
  SetPending(&engine.fp, &record, nullptr, 0, 3);
  // With a body length of 0 the byte in the result code's place is the ETX, value 3, and the data
  // length, body length minus one, wraps in 16 bits to 65535. The frame is judged malformed, so
  // nothing is copied by that length.
  EXPECT_EQ(engine.Feed(ResponseFrame(wire::GET_VERSION, 3, 0, {})), kDecodeMalformed);
  EXPECT_EQ(record.resultCode, 3);
  EXPECT_EQ(record.dataLength, 65535);

  ResponseRecord untouched{};
  SetPending(&engine.fp, &untouched, nullptr, 0, 4);
  EXPECT_EQ(engine.Feed(ResponseFrame(wire::SNAPSHOT, 4, 0, {})), kDecodeMalformed);
  EXPECT_EQ(untouched.resultCode, 2) << "a malformed snapshot leaves the record alone";
  EXPECT_TRUE(engine.notified.empty());
}

TEST(Decoding, IgnoredFrameIsConsumedAndTheNextOneDecoded) {
  Engine engine;
  // Feed reports the result of the first frame in the chunk, here the ignored one, so only the
  // notification shows that the second frame was decoded.
  EXPECT_EQ(engine.Feed(Concat({ResponseFrame(0x55, 1, 0, {1, 2, 3}), AnswerFrame(wire::STOP_AUTO, 2, 1)})),
            kDecodeIgnored);
  EXPECT_EQ(engine.notified, (Bytes{wire::STOP_AUTO}));
}

TEST(Decoding, AnswerWithNothingRegisteredIsJudgedAndNotified) {
  Engine engine;
  // No SetPending came before this, so there is neither record nor destination; judging and
  // notifying must work without them.
  EXPECT_EQ(engine.Feed(AnswerFrame(wire::READ_WORD, 1, 1, {1, 2})), kDecodeAccepted);
  EXPECT_EQ(engine.notified, (Bytes{wire::READ_WORD}));
}

TEST(Decoding, WithoutNotifyCallbackAnswersAndSnapshotsStillProcess) {
  Engine engine({.notify = false});
  ResponseRecord record{};
  uint8_t version[3] = {};
  SetPending(&engine.fp, &record, version, sizeof version, 1);
  EXPECT_EQ(engine.Feed(AnswerFrame(wire::GET_VERSION, 1, 1, {1, 0x23, 4})), kDecodeAccepted);
  EXPECT_EQ(version[1], 0x23);
  // Every body byte is 7, so the check on mfr below holds only if the snapshot was stored, even
  // though no callback announced it.
  EXPECT_EQ(engine.Feed(SnapshotFrame([](size_t) { return 7; })), kDecodeSnapshotStored);
  uint8_t mfr[8];
  EXPECT_EQ(ReadMFR(&engine.fp, mfr), 0);
  EXPECT_EQ(mfr[0], 7);
  EXPECT_TRUE(engine.notified.empty());
}

// Every registered destination sits between guard bytes; answers of any command bearing the
// pending sequence number and longer than the destination must not touch the guards.
TEST(Decoding, AnswerNeverWritesPastTheRegisteredDestination) {
  struct Case {
    std::string name;
    size_t destinationSize;
    uint8_t command;
    size_t dataLength;
    size_t expectWritten;
  };
  // The number written is the smaller of destination size and data length: 768 bytes into 4 write
  // 4, and 3 bytes into 8 write 3. A word is the exception, since it is stored whole or not at
  // all, so a one-byte destination receives nothing.
  const Case cases[] = {
      {"block answer longer than asked", 4, wire::READ_DATA, 768, 4},
      {"block answer of exactly the size", 768, wire::READ_DATA, 768, 768},
      {"block answer shorter than asked", 8, wire::READ_DATA, 3, 3},
      {"odd block into an odd size", 1, wire::READ_DATA, 2, 1},
      {"version into a word", 2, wire::GET_VERSION, 3, 2},
      {"protect entry into a version", 3, wire::READ_PROTECT, 8, 3},
      {"block into a protect entry", 8, wire::READ_DATA, 768, 8},
      {"word into a one-byte destination", 1, wire::READ_WORD, 2, 0},
      {"word into a word", 2, wire::READ_WORD, 2, 2},
      {"anything into a zero-size destination", 0, wire::READ_DATA, 16, 0},
  };
  constexpr size_t kGuard = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    ResponseRecord record{};
    // The destination is the middle part of one block with 16 guard bytes on either side. For size
    // 0 the registered pointer is not null but points at the rear guard, so a single stray byte
    // would be noticed.
    Bytes memory(kGuard + c.destinationSize + kGuard, 0xEE);
    SetPending(&engine.fp, &record, memory.data() + kGuard, c.destinationSize, 0x0321);
    Bytes data(c.dataLength);
    // Values run from 1 to 200, below the guard value 0xEE (238), so each byte copied into the
    // destination can be told from an untouched one.
    for (size_t j = 0; j < data.size(); ++j)
      data[j] = static_cast<uint8_t>(j % 200 + 1);  // never the guard value
    // An answer longer than the destination is still accepted; the limit applies to the copy and
    // not to the judging.
    EXPECT_EQ(engine.Feed(AnswerFrame(c.command, 0x0321, 1, data)), kDecodeAccepted);
    size_t written = 0;
    for (size_t j = 0; j < memory.size(); ++j) {
      const bool inside = j >= kGuard && j < kGuard + c.destinationSize;
      if (!inside) {
        ASSERT_EQ(memory[j], 0xEE) << "guard byte " << j << " overwritten";
      } else if (memory[j] != 0xEE) {
        ++written;
      }
    }
    EXPECT_EQ(written, c.expectWritten);
  }
}

}  // namespace
}  // namespace zel::test
