// SPDX-License-Identifier: MIT
// Snapshot double buffer: alternation, readiness, the reads, and whole snapshots under a writer
// that never waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_harness.h"

namespace zel::test {
namespace {

Bytes Filled(uint8_t value) {
  return SnapshotFrame([value](size_t) { return value; });
}

TEST(SnapshotBuffer, SnapshotsAlternateBetweenTheBuffersFromBufferOne) {
  Engine engine;
  uint8_t gm[512];
  EXPECT_EQ(ReadGM(&engine.fp, gm), 1) << "nothing ready after Init";
  const uint8_t expectedBuffer[] = {1, 0, 1, 0};
  for (uint8_t k = 0; k < 4; ++k) {
    ASSERT_EQ(engine.Feed(Filled(0x10 + k)), kDecodeSnapshotStored);
    EXPECT_EQ(engine.fp.latestSnapshot.load(), expectedBuffer[k]);
    const uint8_t* buffer = expectedBuffer[k] == 0 ? engine.snapshot0 : engine.snapshot1;
    EXPECT_EQ(buffer[0], 0x10 + k);
    EXPECT_EQ(buffer[519], 0x10 + k);
    ASSERT_EQ(ReadGM(&engine.fp, gm), 0);
    EXPECT_EQ(gm[0], 0x10 + k);
    EXPECT_EQ(gm[511], 0x10 + k);
  }
  EXPECT_EQ(engine.notified, Bytes(4, wire::SNAPSHOT));
}

TEST(SnapshotBuffer, GmAndMfrAreTheTwoAreasOfTheLatestSnapshot) {
  Engine engine;
  // 528 bytes: 02 A0, two sequence bytes, the device status, body length 02 08, 520 bytes, ETX.
  Bytes frame = {0x02, 0xA0, 0x12, 0x34, 0x01, 0x02, 0x08};
  for (size_t j = 0; j < 520; ++j) frame.push_back(static_cast<uint8_t>(j ^ (j >> 8)));
  frame.push_back(0x03);
  ASSERT_EQ(engine.Feed(frame), kDecodeSnapshotStored);
  uint8_t gm[512];
  uint8_t mfr[8];
  ASSERT_EQ(ReadGM(&engine.fp, gm), 0);
  ASSERT_EQ(ReadMFR(&engine.fp, mfr), 0);
  EXPECT_TRUE(std::equal(gm, gm + 512, frame.begin() + 7));
  EXPECT_TRUE(std::equal(mfr, mfr + 8, frame.begin() + 7 + 512));
  // Unaligned ranges inside the buffer are copied exactly; ranges past its end are refused.
  uint8_t range[13] = {};
  ASSERT_EQ(ReadSnapshot(&engine.fp, range, 507, 13), 0);
  EXPECT_TRUE(std::equal(range, range + 13, frame.begin() + 7 + 507));
  EXPECT_EQ(ReadSnapshot(&engine.fp, range, 510, 11), 1);
  EXPECT_EQ(ReadSnapshot(&engine.fp, range, 0xFFFF, 2), 1);
}

TEST(SnapshotBuffer, AutoTransferAnswersMakeBothBuffersNotReady) {
  for (const uint8_t command : {wire::START_AUTO, wire::STOP_AUTO}) {
    Engine engine;
    engine.Feed(Concat({Filled(1), Filled(2)}));
    uint8_t gm[512];
    ASSERT_EQ(ReadGM(&engine.fp, gm), 0);
    // Any result code and any sequence number, with or without a registration.
    EXPECT_EQ(engine.Feed(AnswerFrame(command, 0x7777, 5)), kDecodeAccepted);
    EXPECT_EQ(ReadGM(&engine.fp, gm), 1);
    EXPECT_EQ(ReadMFR(&engine.fp, gm), 1);
    EXPECT_EQ(engine.fp.latestSnapshot.load(), 0) << "the latest index stays";
    engine.Feed(Filled(3));
    EXPECT_EQ(engine.fp.latestSnapshot.load(), 1) << "alternation goes on across the answer";
    ASSERT_EQ(ReadGM(&engine.fp, gm), 0);
    EXPECT_EQ(gm[0], 3);
  }
}

TEST(SnapshotBuffer, OnlyBodiesOfTheExactSizeAreStored) {
  struct Case {
    int32_t variant;
    size_t size;
    uint8_t expected;
  };
  for (const Case& c : {Case{0, 519, kDecodeMalformed}, Case{0, 521, kDecodeMalformed},
                        Case{0, 520, kDecodeSnapshotStored}, Case{0, 384, kDecodeMalformed},
                        Case{1, 384, kDecodeSnapshotStored}, Case{1, 520, kDecodeMalformed}}) {
    SCOPED_TRACE(testing::Message() << "variant " << c.variant << " size " << c.size);
    Engine engine({.variant = c.variant});
    EXPECT_EQ(engine.Feed(SnapshotFrame([](size_t) { return 9; }, c.size)), c.expected);
    uint8_t gm[512];
    EXPECT_EQ(ReadGM(&engine.fp, gm), c.expected == kDecodeSnapshotStored ? 0 : 1);
    EXPECT_EQ(engine.notified.size(), c.expected == kDecodeSnapshotStored ? 1u : 0u);
  }
}

// Snapshot k carries k in every aligned group of four bytes (mixed with the group's position), so
// k can be recovered from any area and a copy that mixes two snapshots shows.
uint8_t PatternByte(uint32_t k, size_t j) {
  return static_cast<uint8_t>((k >> ((j & 3) * 8)) ^ ((j >> 2) * 37));
}

// Recovers k from an area copied from snapshot offset `offset` (a multiple of 4) and checks that
// every byte of the area belongs to that same k.
bool WholeSnapshot(const uint8_t* area, size_t offset, size_t length, uint32_t* k) {
  *k = 0;
  for (size_t j = 0; j < 4; ++j)
    *k |= uint32_t{static_cast<uint8_t>(area[j] ^ PatternByte(0, offset + j))} << (8 * j);
  for (size_t j = 0; j < length; ++j) {
    if (area[j] != PatternByte(*k, offset + j)) return false;
  }
  return true;
}

TEST(SnapshotBuffer, ReaderNeverSeesATornSnapshotWhileTheWriterStreams) {
  Engine engine;
  constexpr uint32_t kSnapshots = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    Bytes frame = SnapshotFrame([](size_t) { return 0; });
    for (uint32_t k = 1; k <= kSnapshots; ++k) {
      for (size_t j = 0; j < wire::kSnapshotSize; ++j) frame[7 + j] = PatternByte(k, j);
      engine.Feed(frame);
    }
    done.store(true);
  });

  uint64_t wholeReads = 0;
  uint32_t lastSeen = 0;
  bool finalRead = false;
  uint8_t gm[512];
  uint8_t mfr[8];
  while (!finalRead) {
    finalRead = done.load();
    if (ReadGM(&engine.fp, gm) != 0) continue;
    uint32_t k = 0;
    ASSERT_TRUE(WholeSnapshot(gm, 0, sizeof gm, &k)) << "torn GM copy";
    EXPECT_GE(k, lastSeen) << "snapshots never go back in time";
    lastSeen = k;
    ++wholeReads;
    ASSERT_EQ(ReadMFR(&engine.fp, mfr), 0);
    ASSERT_TRUE(WholeSnapshot(mfr, 512, sizeof mfr, &k)) << "torn MFR copy";
    EXPECT_GE(k, lastSeen);
  }
  writer.join();
  EXPECT_EQ(lastSeen, kSnapshots) << "the read after the writer finished sees the last snapshot";
  EXPECT_GT(wholeReads, 0u);
}

}  // namespace
}  // namespace zel::test
