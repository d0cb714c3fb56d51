// SPDX-License-Identifier: MIT
// Frame assembly: chunks of any size and boundary, the ring wrap, overflow and resynchronisation.
#include <gtest/gtest.h>

#include <numeric>

#include "engine_harness.h"

namespace zel::test {
namespace {

Bytes Block(size_t size, uint8_t seed) {
  Bytes data(size);
  for (size_t j = 0; j < size; ++j) data[j] = static_cast<uint8_t>(seed + j * 7);
  return data;
}

// A frame of an unknown command: consumed and ignored, handy to move the ring's indexes.
Bytes Filler(size_t frameLength) { return ResponseFrame(0x55, 0, 0, Bytes(frameLength - 8, 0x02)); }

TEST(ReceiveRing, FrameFedByteByByteDecodesOnTheCallThatBringsItsEtx) {
  Engine engine;
  const Bytes frame = AnswerFrame(wire::READ_WORD, 0x0102, 1, {0x12, 0x34});
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_EQ(zel::Feed(&engine.fp, &frame[i], 1), kDecodeIgnored) << "byte " << i;
  }
  EXPECT_TRUE(engine.notified.empty());
  EXPECT_EQ(zel::Feed(&engine.fp, &frame.back(), 1), kDecodeAccepted);
  EXPECT_EQ(engine.notified, (Bytes{wire::READ_WORD}));
  EXPECT_EQ(engine.UsedBytes(), 0);
}

TEST(ReceiveRing, FrameSplitAtEveryPointArrivesWhole) {
  // A block answer holding STX and ETX bytes of its own: the length field alone ends the frame.
  Bytes data = Block(768, 0);
  data[0] = wire::kStx;
  data[1] = wire::kEtx;
  const Bytes frame = AnswerFrame(wire::READ_DATA, 9, 1, data);
  // Started 300 bytes before the end of the ring, so most splits also cross the wrap.
  for (const uint16_t start : {uint16_t{0}, uint16_t{8192 - 300}}) {
    for (size_t split = 0; split <= frame.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "start " << start << " split " << split);
      Engine engine;
      engine.fp.readIndex = engine.fp.writeIndex = engine.fp.huntIndex = start;
      ResponseRecord record{};
      Bytes destination(768);
      SetPending(&engine.fp, &record, destination.data(), destination.size(), 9);
      const uint8_t first = zel::Feed(&engine.fp, frame.data(), split);
      const uint8_t second = zel::Feed(&engine.fp, frame.data() + split, frame.size() - split);
      EXPECT_EQ(split == frame.size() ? first : second, kDecodeAccepted);
      ASSERT_EQ(engine.notified, (Bytes{wire::READ_DATA}));
      EXPECT_EQ(destination, data);
      EXPECT_EQ(engine.UsedBytes(), 0);
    }
  }
}

TEST(ReceiveRing, EveryFrameOfAChunkIsDecodedAndNotifiedInOrder) {
  Engine engine;
  const Bytes chunk =
      Concat({SnapshotFrame([](size_t j) { return static_cast<uint8_t>(j); }),
              ResponseFrame(0x55, 1, 0, {1, 2}), AnswerFrame(wire::WRITE_WORD, 1, 1, {9}),
              AnswerFrame(wire::STOP_AUTO, 2, 1), AnswerFrame(wire::GET_VERSION, 3, 1, {1, 2, 3})});
  EXPECT_EQ(engine.Feed(chunk), kDecodeSnapshotStored) << "the first frame's result";
  EXPECT_EQ(engine.notified, (Bytes{wire::SNAPSHOT, wire::STOP_AUTO, wire::GET_VERSION}))
      << "ignored and malformed frames notify nobody";
  EXPECT_EQ(engine.UsedBytes(), 0);
}

TEST(ReceiveRing, PartialFrameKeepsItsStateForTheNextChunk) {
  Engine engine;
  const Bytes first = AnswerFrame(wire::WRITE_WORD, 1, 1);
  const Bytes second = AnswerFrame(wire::READ_WORD, 2, 1, {0xAB, 0xCD});
  Bytes chunk = Concat({first, Bytes(second.begin(), second.begin() + 5)});
  EXPECT_EQ(engine.Feed(chunk), kDecodeAccepted);
  EXPECT_EQ(engine.fp.parserState, kParserStxFound);
  EXPECT_EQ(engine.fp.frameStart, first.size());
  EXPECT_EQ(engine.Feed(Bytes(second.begin() + 5, second.begin() + 8)), kDecodeIgnored);
  EXPECT_EQ(engine.fp.parserState, kParserHeaderComplete);
  EXPECT_EQ(engine.Feed(Bytes(second.begin() + 8, second.end())), kDecodeAccepted);
  EXPECT_EQ(engine.notified, (Bytes{wire::WRITE_WORD, wire::READ_WORD}));
  EXPECT_EQ(engine.fp.parserState, kParserHunting);
}

TEST(ReceiveRing, NoiseInFrontOfAFrameIsConsumedWithIt) {
  Engine engine;
  EXPECT_EQ(engine.Feed(Bytes(10, 0xEE)), kDecodeIgnored);
  EXPECT_EQ(engine.UsedBytes(), 10) << "noise stays until a frame is consumed";
  const Bytes frame = AnswerFrame(wire::STOP_AUTO, 1, 1);
  EXPECT_EQ(engine.Feed(frame), kDecodeAccepted);
  EXPECT_EQ(engine.fp.readIndex, 10 + frame.size()) << "R ends just past the ETX";
  EXPECT_EQ(engine.UsedBytes(), 0);
}

TEST(ReceiveRing, BadEtxEmptiesTheRingAndTheNextFrameResynchronises) {
  Engine engine;
  Bytes bad = AnswerFrame(wire::WRITE_WORD, 1, 1);
  bad.back() = 0x04;
  const Bytes good = AnswerFrame(wire::READ_WORD, 2, 1, {1, 2});
  EXPECT_EQ(engine.Feed(Concat({Bytes(3, 0xEE), bad, good})), kDecodeIgnored);
  EXPECT_TRUE(engine.notified.empty()) << "the frame behind the bad one went with it";
  EXPECT_EQ(engine.UsedBytes(), 0);
  EXPECT_EQ(engine.fp.readIndex, 0);
  EXPECT_EQ(engine.fp.parserState, kParserHunting);

  // A bad ETX after a good frame in the same chunk: the good one counts, the rest is dropped.
  EXPECT_EQ(engine.Feed(Concat({good, bad, good})), kDecodeAccepted);
  EXPECT_EQ(engine.notified, (Bytes{wire::READ_WORD}));
  EXPECT_EQ(engine.Feed(good), kDecodeAccepted);
  EXPECT_EQ(engine.notified, (Bytes{wire::READ_WORD, wire::READ_WORD}));
}

TEST(ReceiveRing, OverflowDropsTheChunkAndEmptiesTheRing) {
  struct Case {
    size_t held;
    size_t chunk;
    bool taken;
  };
  for (const Case& c :
       {Case{0, 8191, true}, Case{0, 8192, false}, Case{100, 8092, false}, Case{100, 8091, true}}) {
    SCOPED_TRACE(testing::Message() << c.held << " held, chunk " << c.chunk);
    Engine engine;
    engine.Feed(Bytes(c.held, 0xEE));
    EXPECT_EQ(engine.Feed(Bytes(c.chunk, 0xEE)), kDecodeIgnored);
    EXPECT_EQ(engine.UsedBytes(), c.taken ? c.held + c.chunk : 0);
    if (!c.taken) {
      EXPECT_EQ(engine.fp.readIndex, 0);
      EXPECT_EQ(engine.fp.writeIndex, 0);
    }
  }
}

TEST(ReceiveRing, OverflowInTheMiddleOfAFrameResynchronises) {
  Engine engine;
  const Bytes answer = AnswerFrame(wire::STOP_AUTO, 1, 1);
  // A header whose length can never complete within the ring; it waits for the overflow.
  for (const uint16_t bodyLength : {uint16_t{8184}, uint16_t{0xFFF8}}) {
    const Bytes header = {
        wire::kStx, 0x21, 0, 1, 0, static_cast<uint8_t>(bodyLength >> 8), static_cast<uint8_t>(bodyLength)};
    EXPECT_EQ(engine.Feed(header), kDecodeIgnored);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine.Feed(Bytes(2048, wire::kEtx)), kDecodeIgnored);
    EXPECT_EQ(engine.fp.parserState, kParserHeaderComplete);
    EXPECT_EQ(engine.Feed(Bytes(2048, wire::kEtx)), kDecodeIgnored) << "overflow";
    EXPECT_EQ(engine.UsedBytes(), 0);
    EXPECT_EQ(engine.Feed(answer), kDecodeAccepted);
  }
  // The largest frame the ring can hold completes: body 8183, 8191 bytes in all.
  Engine large;
  const Bytes frame = ResponseFrame(0x55, 0, 0, Bytes(8183, 0));
  EXPECT_EQ(large.Feed(Bytes(frame.begin(), frame.begin() + 2048)), kDecodeIgnored);
  large.Feed(Bytes(frame.begin() + 2048, frame.begin() + 4096));
  large.Feed(Bytes(frame.begin() + 4096, frame.begin() + 6144));
  large.Feed(Bytes(frame.begin() + 6144, frame.end()));
  EXPECT_EQ(large.UsedBytes(), 0) << "decoded and consumed";
}

// Ignored frames move the ring's indexes to the given place, as a stream would.
void MoveRingTo(Engine& engine, size_t index) {
  size_t left = index;
  while (left >= 2 * 2000) {
    ASSERT_EQ(engine.Feed(Filler(2000)), kDecodeIgnored);
    left -= 2000;
  }
  ASSERT_EQ(engine.Feed(Filler(left / 2)), kDecodeIgnored);
  ASSERT_EQ(engine.Feed(Filler(left - left / 2)), kDecodeIgnored);
  ASSERT_EQ(engine.fp.readIndex, index);
}

TEST(ReceiveRing, FramesRunningPastTheEndOfTheRingDecode) {
  // Frames that start at every offset near the end of the ring, so the header, the body, the
  // data and the ETX each land across the wrap in turn, and the snapshot body crosses it at
  // every phase of its 8-byte words.
  for (size_t before = 8192 - 1000; before < 8192; before += 13) {
    SCOPED_TRACE(before);
    Engine engine;
    MoveRingTo(engine, before);
    ResponseRecord record{};
    Bytes destination(768);
    const Bytes data = Block(768, static_cast<uint8_t>(before));
    SetPending(&engine.fp, &record, destination.data(), destination.size(), 5);
    ASSERT_EQ(engine.Feed(AnswerFrame(wire::READ_DATA, 5, 1, data, 0x81)), kDecodeAccepted);
    EXPECT_EQ(destination, data);
    EXPECT_EQ(record.dataLength, 768);
    EXPECT_EQ(record.deviceStatus, 0x81);

    Engine snapshotEngine;
    MoveRingTo(snapshotEngine, before);
    const Bytes snapshot = SnapshotFrame([before](size_t j) { return static_cast<uint8_t>(j * 3 + before); });
    ASSERT_EQ(snapshotEngine.Feed(snapshot), kDecodeSnapshotStored);
    uint8_t gm[512];
    uint8_t mfr[8];
    ASSERT_EQ(ReadGM(&snapshotEngine.fp, gm), 0);
    ASSERT_EQ(ReadMFR(&snapshotEngine.fp, mfr), 0);
    EXPECT_TRUE(std::equal(gm, gm + 512, snapshot.begin() + 7));
    EXPECT_TRUE(std::equal(mfr, mfr + 8, snapshot.begin() + 7 + 512));
  }
}

// A chunk that would fill the ring to its last byte, with a partial frame held at a read index
// other than 0: taken, it would bring the write index round onto the read index, and a full ring
// would pass for an empty one with the parser still inside the frame. It is dropped instead, the
// ring emptied and the hunt restarted, so the next frame decodes.
TEST(ReceiveRing, AChunkThatWouldFillTheRingExactlyEmptiesItWhereverItStands) {
  for (const size_t at : {size_t{3000}, size_t{8192 - 3}}) {
    SCOPED_TRACE(at);
    Engine engine;
    MoveRingTo(engine, at);
    const Bytes header = {wire::kStx, 0x21, 0, 1, 0, 0x1F, 0x00};  // a body of 7936 bytes to come
    ASSERT_EQ(engine.Feed(header), kDecodeIgnored);
    ASSERT_EQ(engine.fp.parserState, kParserHeaderComplete);
    EXPECT_EQ(engine.Feed(Bytes(8192 - header.size(), 0x00)), kDecodeIgnored);
    EXPECT_EQ(engine.UsedBytes(), 0);
    EXPECT_EQ(engine.fp.parserState, kParserHunting);
    EXPECT_EQ(engine.Feed(AnswerFrame(wire::STOP_AUTO, 1, 1)), kDecodeAccepted);
    EXPECT_EQ(engine.notified, (Bytes{wire::STOP_AUTO}));
  }
}

TEST(ReceiveRing, EmptyBodyFrameIsEightBytesAndDecodes) {
  Engine engine;
  ResponseRecord record{};
  SetPending(&engine.fp, &record, nullptr, 0, 3);
  const Bytes frame = ResponseFrame(wire::WRITE_WORD, 3, 0, {});
  ASSERT_EQ(frame.size(), 8u);
  EXPECT_EQ(engine.Feed(frame), kDecodeMalformed);
  EXPECT_EQ(engine.UsedBytes(), 0);
}

}  // namespace
}  // namespace zel::test
