// SPDX-License-Identifier: MIT
// Whole exchanges through the loop-back SendCallback: a small board model answers each request
// frame in the same thread while the request is pending.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine_harness.h"

namespace zel::test {
namespace {

// Keeps memory, the protect table and auto transfer, and answers requests as the firmware does.
struct BoardModel {
  // Requests index this directly, so tests keep address plus count within 0x4000 bytes.
  std::array<uint8_t, 0x4000> memory{};
  std::array<std::array<uint8_t, 8>, 64> protect{};
  bool autoTransfer = false;
  uint8_t snapshotFill = 0;

  // Reads the command from byte 1, the sequence number from bytes 2 and 3 and the payload from
  // byte 6 on. The reply echoes command and sequence, which is how the engine matches it to the
  // pending exchange.
  Bytes Answer(const Bytes& request) {
    const uint8_t command = request[1];
    const uint16_t sequence = wire::LoadBigEndian16(&request[2]);
    const uint8_t* payload = &request[6];
    // Taken before the command is handled, so it shows the state the board was in when the request
    // arrived. The two auto commands change that state and therefore build their answers with a
    // status of their own.
    const uint8_t status = autoTransfer ? wire::kStatusAutoTransfer : 0;
    auto ok = [&](const Bytes& data = {}) { return AnswerFrame(command, sequence, 1, data, status); };
    switch (command) {
      case wire::READ_WORD: {
        const uint16_t address = wire::LoadBigEndian16(payload);
        return ok({memory[address], memory[address + 1]});
      }
      case wire::WRITE_WORD: {
        const uint16_t address = wire::LoadBigEndian16(payload);
        memory[address] = payload[2];
        memory[address + 1] = payload[3];
        return ok();
      }
      case wire::READ_PROTECT: return ok(Bytes(protect[payload[0]].begin(), protect[payload[0]].end()));
      // The first payload byte selects the table entry and the eight bytes after it are the new
      // contents.
      case wire::WRITE_PROTECT: std::memcpy(protect[payload[0]].data(), payload + 1, 8); return ok();
      case wire::READ_DATA: {
        const uint16_t address = wire::LoadBigEndian16(payload);
        const uint16_t count = wire::LoadBigEndian16(payload + 2);
        return ok(Bytes(memory.begin() + address, memory.begin() + address + count));
      }
      case wire::WRITE_DATA: {
        const uint16_t address = wire::LoadBigEndian16(payload);
        const uint16_t count = wire::LoadBigEndian16(payload + 2);
        std::memcpy(memory.data() + address, payload + 4, count);
        return ok();
      }
      case wire::START_AUTO: {
        autoTransfer = true;
        // The answer and two snapshots in one chunk, the snapshots first.
        const uint8_t fill = ++snapshotFill;
        // On the first start fill is 1, so the leading snapshot begins with byte 1 and the
        // trailing one with byte 2; the first byte alone tells a test which of them it reads.
        return Concat({SnapshotFrame([fill](size_t j) { return static_cast<uint8_t>(fill + j); }),
                       AnswerFrame(command, sequence, 1, {}, wire::kStatusAutoTransfer),
                       SnapshotFrame([fill](size_t j) { return static_cast<uint8_t>(fill * 2 + j); })});
      }
      case wire::STOP_AUTO: autoTransfer = false; return AnswerFrame(command, sequence, 1);
      case wire::GET_VERSION: return ok({0x01, 0x23, 0x45});
      // An empty reply means the board stays silent, so the request ends without an answer.
      default: return {};
    }
  }
};

// Joins a BoardModel to an Engine so that a request runs to its end inside one call: the operation
// sends its frame, the model answers, and the engine has filled record and destination before the
// operation returns. Model, record and sequence number live as long as the test, so later
// exchanges see what earlier ones wrote.
class LoopbackExchange : public testing::Test {
 protected:
  LoopbackExchange() {
    engine.board = [this](const Bytes& request) { return model.Answer(request); };
  }
  // One exchange in the caller's order: sequence, SetPending, one request operation.
  template <typename Request>
  uint8_t Exchange(Request request, void* destination = nullptr, size_t size = 0) {
    // Must come before the request, because the answer is decoded while the request call is still
    // running. The number is raised first, so a test's first exchange uses 1 and each later one
    // has a number of its own.
    SetPending(&engine.fp, &record, destination, size, ++sequence);
    return request(&engine.fp);
  }
  // The sequence check proves that the record belongs to the latest exchange and is not left over
  // from the one before.
  bool RecordIs(uint8_t command, uint16_t dataLength) const {
    return record.command == command && record.resultCode == 1 && record.dataLength == dataLength &&
           record.sequence == sequence;
  }

  BoardModel model;
  Engine engine;
  ResponseRecord record{};
  uint16_t sequence = 0;
};

TEST_F(LoopbackExchange, MemoryRoundTrips) {
  ASSERT_EQ(Exchange([](FrameProtocol* fp) { return WriteWord(fp, 0x0100, 0xBEEF); }), kRequestAnswered);
  EXPECT_TRUE(RecordIs(wire::WRITE_WORD, 0));
  uint16_t word = 0;
  ASSERT_EQ(Exchange([](FrameProtocol* fp) { return ReadWord(fp, 0x0100); }, &word, sizeof word),
            kRequestAnswered);
  EXPECT_TRUE(RecordIs(wire::READ_WORD, 2));
  EXPECT_EQ(word, 0xBEEF);
  EXPECT_EQ(model.memory[0x0100], 0xBE) << "big-endian on the wire";

  WriteBlock block{};
  // 0x2400 - 768 is 0x2100, so the block ends just below 0x2400. Its 768 bytes are also the
  // longest data a READ_DATA answer may carry.
  block.address = 0x2400 - 768;
  block.byteCount = 768;
  for (size_t j = 0; j < 768; ++j) block.data[j] = static_cast<uint8_t>(j * 5);
  const Bytes written(block.data, block.data + 768);
  ASSERT_EQ(Exchange([&block](FrameProtocol* fp) { return WriteData(fp, &block); }), kRequestAnswered);
  Bytes read(768);
  ASSERT_EQ(
      Exchange([](FrameProtocol* fp) { return ReadData(fp, 0x2400 - 768, 768); }, read.data(), read.size()),
      kRequestAnswered);
  EXPECT_TRUE(RecordIs(wire::READ_DATA, 768));
  EXPECT_EQ(read, written);
}

TEST_F(LoopbackExchange, ProtectTableAndVersion) {
  const uint8_t entry[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  // 63 is the last of the model's 64 entries. The entry's bytes all differ, so a shifted or
  // reversed copy would fail the comparison.
  ASSERT_EQ(Exchange([&entry](FrameProtocol* fp) { return WriteProtect(fp, 63, entry); }), kRequestAnswered);
  uint8_t readBack[8] = {};
  ASSERT_EQ(Exchange([](FrameProtocol* fp) { return ReadProtect(fp, 63); }, readBack, sizeof readBack),
            kRequestAnswered);
  EXPECT_TRUE(RecordIs(wire::READ_PROTECT, 8));
  EXPECT_EQ(std::memcmp(readBack, entry, 8), 0);
  uint8_t version[3] = {};
  ASSERT_EQ(Exchange([](FrameProtocol* fp) { return GetVersion(fp); }, version, sizeof version),
            kRequestAnswered);
  EXPECT_TRUE(RecordIs(wire::GET_VERSION, 3));
  EXPECT_EQ(version[0], 0x01);
  EXPECT_EQ(version[2], 0x45);
}

TEST_F(LoopbackExchange, AutoTransferStreamsSnapshotsAroundItsAnswer) {
  uint8_t gm[512];
  ASSERT_EQ(Exchange([](FrameProtocol* fp) { return StartAuto(fp, 100); }), kRequestAnswered);
  EXPECT_TRUE(RecordIs(wire::START_AUTO, 0));
  EXPECT_EQ(record.deviceStatus & wire::kStatusAutoTransfer, wire::kStatusAutoTransfer);
  // Snapshots are notified like answers and in the order of the chunk, yet only START_AUTO counts
  // as the answer that completes the request.
  EXPECT_EQ(engine.notified, (Bytes{wire::SNAPSHOT, wire::START_AUTO, wire::SNAPSHOT}));
  ASSERT_EQ(ReadGM(&engine.fp, gm), 0) << "the snapshot behind the answer is ready";
  // 2 is the first byte of the trailing snapshot (fill 1 times 2); the leading one would give 1,
  // so the newer snapshot is the one being read.
  EXPECT_EQ(gm[0], 2);
  ASSERT_EQ(Exchange([](FrameProtocol* fp) { return StopAuto(fp); }), kRequestAnswered);
  // No snapshot has arrived since the ReadGM above returned 0, and the second read reports that
  // with 1.
  EXPECT_EQ(ReadGM(&engine.fp, gm), 1);
}

TEST_F(LoopbackExchange, UnreleasedRequestsEndWithoutAnswer) {
  struct Case {
    const char* name;
    Bytes reply;
    uint8_t recordResult;
  };
  // None of these replies yields an accepted answer, so the send callback returns 0 and the
  // request ends as unanswered. Result 2 means the record was never filled; the malformed answer
  // leaves its own result code 1 there. The last reply is a correct READ_WORD answer except for
  // its final byte, 0x00 where the ETX 0x03 belongs.
  const Case cases[] = {
      {"silence", {}, 2},
      {"only a snapshot", SnapshotFrame([](size_t) { return 1; }), 2},
      {"malformed answer", AnswerFrame(wire::READ_WORD, 1, 1, {1, 2, 3}), 1},
      {"bad ETX", Bytes{0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x03, 0x01, 0x12, 0x34, 0x00}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This engine and the record below hide the fixture's members, so each case starts with an
    // empty ring and can use sequence number 1, the one written into the replies.
    Engine engine;
    engine.board = [&c](const Bytes&) { return c.reply; };
    ResponseRecord record{};
    uint16_t word = 0xAAAA;
    SetPending(&engine.fp, &record, &word, sizeof word, 1);
    EXPECT_EQ(ReadWord(&engine.fp, 0x10), kRequestNoAnswer);
    EXPECT_EQ(record.resultCode, c.recordResult) << "a malformed answer fills the record with what came";
    EXPECT_EQ(word, 0xAAAA);
  }
}

}  // namespace
}  // namespace zel::test
