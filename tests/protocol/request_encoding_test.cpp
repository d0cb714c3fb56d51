// SPDX-License-Identifier: MIT
// Request encoding: the exact frames, the bounds each operation checks, what Send reports and the
// end of the registration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_harness.h"

namespace zel::test {
namespace {

// Runs the request functions against an Engine harness and checks the bytes given to the send
// callback, the returned code and what is left in the engine. SetPending first registers a
// sequence number with an optional record and destination. A request function then checks its
// arguments, builds its frame and sends it; engine.sent keeps that frame, and sendResult supplies
// the callback's return value. A registration serves one request only, so tests register again
// before the next request function. The final test also feeds answers back in, to show that they
// no longer reach the caller's memory.
WriteBlock MakeBlock(uint16_t address, uint16_t byteCount, const Bytes& data = {}) {
  WriteBlock block{};
  block.address = address;
  block.byteCount = byteCount;
  if (!data.empty()) std::memcpy(block.data, data.data(), data.size());
  return block;
}

// One request and the complete frame it must produce. The sequence number enters through
// SetPending and not through the call, so bytes 2 and 3 of the frame show that it was taken from
// the registration.
struct FrameCase {
  std::string name;
  uint16_t sequence;
  std::function<uint8_t(FrameProtocol*)> request;
  Bytes frame;
};

TEST(RequestEncoding, BuildsTheExactFrames) {
  // Static, so the lambda in the write data row can use it without a capture.
  static WriteBlock block;
  const uint8_t entry[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Each frame is 02, the command, the sequence number, the payload length, the payload and 03,
  // with 16-bit values high byte first. Seven bytes therefore surround the payload: read word has
  // a two-byte address, which gives length 00 02 and nine bytes in total.
  const FrameCase cases[] = {
      {"read word",
       0x0102,
       [](FrameProtocol* fp) { return ReadWord(fp, 0x0010); },
       {0x02, 0x01, 0x01, 0x02, 0x00, 0x02, 0x00, 0x10, 0x03}},
      {"stop auto",
       1,
       [](FrameProtocol* fp) { return StopAuto(fp); },
       {0x02, 0xC0, 0x00, 0x01, 0x00, 0x00, 0x03}},
      {"stop auto, other sequence",
       0x0102,
       [](FrameProtocol* fp) { return StopAuto(fp); },
       {0x02, 0xC0, 0x01, 0x02, 0x00, 0x00, 0x03}},
      {"get version",
       1,
       [](FrameProtocol* fp) { return GetVersion(fp); },
       {0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x03}},
      {"write data",
       7,
       [](FrameProtocol* fp) {
         // The payload is the block itself: two address bytes, two count bytes and four data
         // bytes. That makes the length field 00 08 and the frame 15 bytes long.
         block = MakeBlock(0x0100, 4, {0xAA, 0xBB, 0xCC, 0xDD});
         return WriteData(fp, &block);
       },
       {0x02, 0x22, 0x00, 0x07, 0x00, 0x08, 0x01, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x03}},
      {"write word",
       0xFFFF,
       [](FrameProtocol* fp) { return WriteWord(fp, 0x3F00, 0xBEEF); },
       {0x02, 0x11, 0xFF, 0xFF, 0x00, 0x04, 0x3F, 0x00, 0xBE, 0xEF, 0x03}},
      {"read protect",
       3,
       [](FrameProtocol* fp) { return ReadProtect(fp, 63); },
       {0x02, 0x02, 0x00, 0x03, 0x00, 0x01, 63, 0x03}},
      {"write protect",
       4,
       [&entry](FrameProtocol* fp) { return WriteProtect(fp, 5, entry); },
       {0x02, 0x12, 0x00, 0x04, 0x00, 0x09, 5, 1, 2, 3, 4, 5, 6, 7, 8, 0x03}},
      {"read data",
       0x1234,
       [](FrameProtocol* fp) { return ReadData(fp, 0x0200, 768); },
       {0x02, 0x21, 0x12, 0x34, 0x00, 0x04, 0x02, 0x00, 0x03, 0x00, 0x03}},
      {"start auto",
       9,
       [](FrameProtocol* fp) { return StartAuto(fp, 800); },
       {0x02, 0xB0, 0x00, 0x09, 0x00, 0x02, 0x03, 0x20, 0x03}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    // The callback's 1 alone makes the request count as answered; no answer frame is fed in this
    // test.
    engine.sendResult = [](bool) { return 1; };
    ResponseRecord record{};
    SetPending(&engine.fp, &record, nullptr, 0, c.sequence);
    EXPECT_EQ(c.request(&engine.fp), kRequestAnswered);
    // Must stop the test on failure, since the next line indexes the first sent frame.
    ASSERT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(engine.sent[0], c.frame);
  }
}

// One call and whether it may reach the send callback. The variant goes into the engine's
// configuration, because the same call can be allowed in variant 0 and refused in variant 1, as
// with protect 0.
struct BoundsCase {
  std::string name;
  std::function<uint8_t(FrameProtocol*)> request;
  bool sent;
  int32_t variant = 0;
};

TEST(RequestEncoding, SendsOnlyWithinTheBounds) {
  static WriteBlock block;
  const uint8_t entry[8] = {};
  // Returns a closure that fills the shared block when it is called, not while the table is built;
  // otherwise the rows would overwrite each other's values. No data is passed, so a count of 769
  // is only stored in the field and nothing is copied.
  auto writeData = [](uint16_t address, uint16_t count) {
    return [address, count](FrameProtocol* fp) {
      block = MakeBlock(address, count);
      return WriteData(fp, &block);
    };
  };
  // Rows sit in pairs on both sides of a limit. 768 bytes from 0x3C02 end at 0x3F01 and pass; from
  // 0x3C04 they end at 0x3F03 and are refused, although a single word at 0x3F02 is accepted.
  // Addresses must be even, while counts may be odd, from 1 to 768. The count 65536 + 2 would look
  // like 2 if it were cut to 16 bits before the check.
  const BoundsCase cases[] = {
      {"word at 0", [](FrameProtocol* fp) { return ReadWord(fp, 0); }, true},
      {"highest word", [](FrameProtocol* fp) { return ReadWord(fp, 0x3F02); }, true},
      {"odd word", [](FrameProtocol* fp) { return ReadWord(fp, 0x0011); }, false},
      {"word past the end", [](FrameProtocol* fp) { return ReadWord(fp, 0x3F04); }, false},
      {"write word odd", [](FrameProtocol* fp) { return WriteWord(fp, 0x3F01, 0); }, false},
      {"write word past the end", [](FrameProtocol* fp) { return WriteWord(fp, 0xFFFE, 0); }, false},
      {"write word highest", [](FrameProtocol* fp) { return WriteWord(fp, 0x3F02, 0xFFFF); }, true},
      {"768 bytes ending at 0x3F01", [](FrameProtocol* fp) { return ReadData(fp, 0x3C02, 768); }, true},
      {"768 bytes one further (odd)", [](FrameProtocol* fp) { return ReadData(fp, 0x3C03, 768); }, false},
      {"768 bytes two further", [](FrameProtocol* fp) { return ReadData(fp, 0x3C04, 768); }, false},
      {"one byte at 0x3F02", [](FrameProtocol* fp) { return ReadData(fp, 0x3F02, 1); }, true},
      {"odd count", [](FrameProtocol* fp) { return ReadData(fp, 0x0000, 3); }, true},
      {"count 0", [](FrameProtocol* fp) { return ReadData(fp, 0x0000, 0); }, false},
      {"count 769", [](FrameProtocol* fp) { return ReadData(fp, 0x0000, 769); }, false},
      {"count with passing low bits", [](FrameProtocol* fp) { return ReadData(fp, 0x0000, 65536 + 2); },
       false},
      {"read data odd address", [](FrameProtocol* fp) { return ReadData(fp, 0x0001, 2); }, false},
      {"write data ending at 0x3F01", writeData(0x3C02, 768), true},
      {"write data two further", writeData(0x3C04, 768), false},
      {"write data count 0", writeData(0x0000, 0), false},
      {"write data count 769", writeData(0x0000, 769), false},
      {"write data odd address", writeData(0x0101, 2), false},
      {"write data null block", [](FrameProtocol* fp) { return WriteData(fp, nullptr); }, false},
      {"protect 63", [](FrameProtocol* fp) { return ReadProtect(fp, 63); }, true},
      {"protect 64", [](FrameProtocol* fp) { return ReadProtect(fp, 64); }, false},
      {"protect 255", [](FrameProtocol* fp) { return ReadProtect(fp, 255); }, false},
      {"write protect 64", [&entry](FrameProtocol* fp) { return WriteProtect(fp, 64, entry); }, false},
      {"write protect null entry", [](FrameProtocol* fp) { return WriteProtect(fp, 0, nullptr); }, false},
      {"protect 0 in the variant", [](FrameProtocol* fp) { return ReadProtect(fp, 0); }, false, 1},
      {"write protect 0 in the variant", [&entry](FrameProtocol* fp) { return WriteProtect(fp, 0, entry); },
       false, 1},
      {"interval 7", [](FrameProtocol* fp) { return StartAuto(fp, 7); }, false},
      {"interval 8", [](FrameProtocol* fp) { return StartAuto(fp, 8); }, true},
      {"interval 800", [](FrameProtocol* fp) { return StartAuto(fp, 800); }, true},
      {"interval 801", [](FrameProtocol* fp) { return StartAuto(fp, 801); }, false},
      {"interval 0", [](FrameProtocol* fp) { return StartAuto(fp, 0); }, false},
      {"stop auto", [](FrameProtocol* fp) { return StopAuto(fp); }, true},
      {"get version", [](FrameProtocol* fp) { return GetVersion(fp); }, true},
      {"word in the variant", [](FrameProtocol* fp) { return ReadWord(fp, 0x10); }, true, 1},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine({.variant = c.variant});
    engine.sendResult = [](bool) { return 1; };
    // A built frame would start with 0x02, so a first byte still at 0xEE shows that the arguments
    // were checked before anything was written.
    std::memset(engine.transmit, 0xEE, sizeof engine.transmit);
    ResponseRecord record{};
    SetPending(&engine.fp, &record, nullptr, 0, 1);
    // The callback would return 1 in every row, so a refusal can only come from the request
    // itself.
    EXPECT_EQ(c.request(&engine.fp), c.sent ? kRequestAnswered : kRequestRefused);
    EXPECT_EQ(engine.sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      EXPECT_EQ(engine.transmit[0], 0xEE) << "a refusal leaves the transmit buffer alone";
    }
    EXPECT_EQ(engine.fp.record, nullptr) << "every request ends the registration";
  }
}

TEST(RequestEncoding, ReportsAnsweredOnlyWhenTheCallbackReturnsOne) {
  // 2 and -1 are there because a plain test for non-zero would take them as answered.
  for (const int32_t callbackResult : {1, 0, 2, -1}) {
    Engine engine;
    engine.sendResult = [callbackResult](bool) { return callbackResult; };
    SetPending(&engine.fp, nullptr, nullptr, 0, 1);
    EXPECT_EQ(GetVersion(&engine.fp), callbackResult == 1 ? kRequestAnswered : kRequestNoAnswer)
        << callbackResult;
    EXPECT_EQ(engine.sent.size(), 1u) << "nothing is sent twice";
  }
}

TEST(RequestEncoding, RefusesFramesLargerThanTheTransmitBuffer) {
  // Room for seven framing bytes and a seven-byte payload: address, count and three data bytes.
  Engine engine({.transmitSize = 14});
  engine.sendResult = [](bool) { return 1; };
  WriteBlock block = MakeBlock(0x0100, 4);  // a 15-byte frame
  SetPending(&engine.fp, nullptr, nullptr, 0, 1);
  EXPECT_EQ(WriteData(&engine.fp, &block), kRequestRefused);
  EXPECT_TRUE(engine.sent.empty());
  SetPending(&engine.fp, nullptr, nullptr, 0, 1);
  // The block is made anew with one data byte less: 7 + 4 + 3 = 14, exactly the buffer size.
  EXPECT_EQ(WriteData(&engine.fp, &(block = MakeBlock(0x0100, 3))), kRequestAnswered)
      << "a 14-byte frame fits";
  // Eight payload bytes would need 7 + 8 = 15 bytes, one more than the buffer holds.
  EXPECT_EQ(Send(&engine.fp, wire::GET_VERSION, nullptr, 8), kRequestRefused);
}

TEST(RequestEncoding, WriteDataTurnsTheBlockBigEndianOnlyWhenSent) {
  Engine engine;
  engine.sendResult = [](bool) { return 1; };
  // The odd address causes the refusal. The caller's fields must then keep their host order, so
  // that the block can be corrected and used again.
  WriteBlock refused = MakeBlock(0x0101, 2);
  SetPending(&engine.fp, nullptr, nullptr, 0, 1);
  EXPECT_EQ(WriteData(&engine.fp, &refused), kRequestRefused);
  EXPECT_EQ(refused.address, 0x0101);
  EXPECT_EQ(refused.byteCount, 2);

  WriteBlock sent = MakeBlock(0x1234, 0x0102 & 0x00FF);
  SetPending(&engine.fp, nullptr, nullptr, 0, 1);
  EXPECT_EQ(WriteData(&engine.fp, &sent), kRequestAnswered);
  // Looks at the memory instead of the fields, so the expected bytes are the same on any host.
  // WriteData converts the caller's own block in place: on a little-endian host the address field
  // now reads 0x3412, and the block has to be filled again before another request.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&sent);
  EXPECT_EQ(raw[0], 0x12);
  EXPECT_EQ(raw[1], 0x34);
  EXPECT_EQ(raw[2], 0x00);
  EXPECT_EQ(raw[3], 0x02);
}

TEST(Registration, PresetsTheRecordAndEndsWithEveryRequest) {
  Engine engine;
  ResponseRecord record{};
  // Values that registration would not set by itself, so any write to these three fields shows.
  record.command = 0x77;
  record.dataLength = 0x55AA;
  record.deviceStatus = 9;
  SetPending(&engine.fp, &record, nullptr, 0, 0x0102);
  EXPECT_EQ(record.resultCode, 2);
  EXPECT_EQ(record.sequence, 0x0102);
  EXPECT_EQ(record.command, 0x77) << "registration touches only result code and sequence";
  EXPECT_EQ(record.dataLength, 0x55AA);
  EXPECT_EQ(record.deviceStatus, 9);

  // No sendResult is set here, so the frame goes out and the request comes back without an answer.
  EXPECT_EQ(ReadWord(&engine.fp, 0x10), kRequestNoAnswer) << "nobody answers";
  EXPECT_EQ(record.resultCode, 2) << "a timed-out request leaves the preset record";
  EXPECT_EQ(record.sequence, 0x0102);
  EXPECT_EQ(engine.fp.record, nullptr);
  EXPECT_EQ(engine.fp.destination, nullptr);
}

TEST(Registration, AnswersAfterTheRequestReturnedReachNothing) {
  Engine engine;
  ResponseRecord record{};
  // Differs from the answer's 0x12 0x34 in both bytes, so even a partial write would show.
  uint16_t word = 0xAAAA;
  SetPending(&engine.fp, &record, &word, sizeof word, 0x0102);
  EXPECT_EQ(ReadWord(&engine.fp, 0x10), kRequestNoAnswer);
  // Taken after the request returned, so the comparison covers only what the late answer does.
  const ResponseRecord before = record;
  // Command and sequence number match the request exactly; only the ended registration keeps the
  // data out of word.
  EXPECT_EQ(engine.Feed(AnswerFrame(wire::READ_WORD, 0x0102, 1, {0x12, 0x34})), kDecodeAccepted);
  EXPECT_EQ(word, 0xAAAA);
  EXPECT_TRUE(SameRecord(record, before));
  EXPECT_EQ(engine.notified, (Bytes{wire::READ_WORD})) << "still judged and notified";

  // A refusal ends the registration as well.
  SetPending(&engine.fp, &record, &word, sizeof word, 0x0103);
  // The odd address is refused, yet the registration made just above is gone afterwards.
  EXPECT_EQ(ReadWord(&engine.fp, 0x11), kRequestRefused);
  // This answer carries result code 1. Had it been delivered, the record would no longer hold the
  // preset 2 checked below.
  engine.Feed(AnswerFrame(wire::READ_WORD, 0x0103, 1, {0x12, 0x34}));
  EXPECT_EQ(word, 0xAAAA);
  EXPECT_EQ(record.resultCode, 2);
}

}  // namespace
}  // namespace zel::test
