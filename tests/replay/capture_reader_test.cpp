// SPDX-License-Identifier: MIT
// The capture reader: what it takes from a well-formed capture, what it skips, and how it refuses
// a damaged or foreign one (what is wrong, and at which byte).
#include "capture_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "recorded_session.h"

namespace zel::test {
namespace {

using replay::CapturedInterface;
using replay::CapturedPacket;

// Collects what the reader reports so a test can check it after the read. packets[i] and bytes[i]
// describe the same packet; the contents are copied during the callback, so the tests compare
// bytes[i] and need not know how long packet.bytes stays valid.
struct Seen : replay::CaptureVisitor {
  std::vector<CapturedInterface> interfaces;
  std::vector<CapturedPacket> packets;
  std::vector<std::vector<uint8_t>> bytes;
  uint64_t drops = 0;
  void OnInterface(const CapturedInterface& interface) override { interfaces.push_back(interface); }
  void OnPacket(const CapturedPacket& packet) override {
    packets.push_back(packet);
    bytes.emplace_back(packet.bytes, packet.bytes + packet.length);
  }
  // Sums the counts over the interfaces and ignores which one lost the packets.
  void OnDrops(uint32_t, uint64_t count) override { drops += count; }
};

// Returns the reader's verdict and leaves its message in `error`. The capture may be a temporary,
// as in Read(c.make(), ...): it lives until the call has returned.
bool Read(const std::vector<uint8_t>& capture, Seen& seen, std::string& error) {
  replay::MemorySource source(capture.data(), capture.size());
  return replay::ReadCapture(source, seen, error);
}

TEST(CaptureReader, TakesBothByteOrdersAndAnyTimestampResolution) {
  for (bool big : {false, true}) {
    CaptureBuilder capture(big);
    // Resolution 6 means ticks of 10^-6 s, so 1'500'000 ticks are 1.5 s, or 1'500'000'000 ns.
    capture.Section().Interface("/dev/ttyACM0", 252, 6).Packet(0, 1'500'000, true, {0x02, 0x01});
    // A second section numbers its interfaces after the first one's.
    capture.Section().Interface("/dev/ttyACM1", 252, 0x80 | 10).Packet(0, 3 * 1024, false, {0x03});
    Seen seen;
    std::string error;
    ASSERT_TRUE(Read(capture.Bytes(), seen, error)) << error;
    ASSERT_EQ(seen.interfaces.size(), 2u);
    EXPECT_EQ(seen.interfaces[1].index, 1u);
    EXPECT_EQ(seen.interfaces[1].name, "/dev/ttyACM1");
    ASSERT_EQ(seen.packets.size(), 2u);
    EXPECT_EQ(seen.packets[0].timeNs, 1'500'000'000u);  // microseconds
    EXPECT_TRUE(seen.packets[0].toBoard);
    EXPECT_EQ(seen.bytes[0], (std::vector<uint8_t>{0x02, 0x01}));
    // The packet was written on interface 0 of its own section; the reader must report the number
    // that counts through the whole file.
    EXPECT_EQ(seen.packets[1].interfaceIndex, 1u);
    EXPECT_EQ(seen.packets[1].timeNs, 3'000'000'000u);  // 2^-10 seconds
    EXPECT_FALSE(seen.packets[1].toBoard);
  }
}

TEST(CaptureReader, SkipsBlocksItDoesNotUseAndPassesOnDrops) {
  CaptureBuilder capture;
  capture.Section().Interface("a");
  capture.Block(4, {0, 0, 0, 0});                           // name resolution
  capture.Block(0xBAD, {1, 2, 3, 4, 5, 6, 7, 8});           // custom
  capture.Interface("eth0", 1).Packet(1, 5, true, {0xFF});  // another link type's packet
  // This packet comes after the skipped blocks, so finding it shows that the reader steps over
  // them by their length and stays aligned.
  capture.Statistics(0, 7).Packet(0, 9, false, {0x02});
  Seen seen;
  std::string error;
  ASSERT_TRUE(Read(capture.Bytes(), seen, error)) << error;
  // Two packets were written; the one on eth0 must not reach the visitor.
  EXPECT_EQ(seen.packets.size(), 1u);
  EXPECT_EQ(seen.drops, 7u);
}

TEST(CaptureReader, RefusesDamagedOrForeignCapturesSayingWhereAndWhat) {
  // A function and not a vector, so that a case can damage its own fresh copy. The return type is
  // deduced as a value, which matters because the builder is local.
  const auto good = [] {
    CaptureBuilder capture;
    capture.Section().Interface("a").Packet(0, 1, true, {0x02, 0x01, 0, 1, 0, 0, 0x03});
    return capture.Bytes();
  };
  // The size of a capture that stops before the packet is the offset at which the packet block
  // begins in good(). Both must build the same section and interface, or the offset points
  // elsewhere.
  const size_t packetAt = [&] {
    CaptureBuilder capture;
    capture.Section().Interface("a");
    return capture.Bytes().size();
  }();
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    // Looked for anywhere in the error, so a case may give just the part that identifies the
    // refusal.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", [] { return std::vector<uint8_t>{}; }, "the file is empty"},
      {"text",
       [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}; },
       "byte 0 (block 1): not a pcapng file"},
      {"cut inside the first block",
       [&] {
         auto bytes = good();
         // The section block is 28 bytes long, so 20 bytes end inside it. A cut in the first block
         // is refused, while a cut in a later block still counts as a successful read.
         bytes.resize(20);
         return bytes;
       },
       "byte 0 (block 1): the file ends inside a block that says it has 28 bytes"},
      {"lengths differ",
       [&] {
         auto bytes = good();
         // The last four bytes of a block repeat its length. Flipping the bit worth 4 keeps the
         // copy a multiple of four, so the difference between the two fields is what gets
         // reported.
         bytes[bytes.size() - 4] ^= 4;
         return bytes;
       },
       "the block's two length fields differ"},
      {"odd block length",
       [&] {
         auto bytes = good();
         // The length follows the four-byte block type. Adding 1 to its low byte breaks the rule
         // that block lengths are multiples of four; the copy at the end now differs too, but the
         // odd length must be named first.
         bytes[packetAt + 4] += 1;
         return bytes;
       },
       "a block length of"},
      {"bad magic",
       [&] {
         auto bytes = good();
         // The magic starts at byte 8, after the type and the length. The block type stays intact,
         // so the file still looks like pcapng and the message differs from that of the text case.
         bytes[8] = 0;
         return bytes;
       },
       "without the pcapng byte-order magic"},
      {"version 2",
       [] {
         CaptureBuilder capture;
         return capture.Section(2).Bytes();
       },
       "pcapng version 2"},
      {"undescribed interface",
       [] {
         CaptureBuilder capture;
         return capture.Section().Interface("a").Packet(3, 1, true, {0x02}).Bytes();
       },
       "a packet on interface 3, which the section does not describe"},
      {"another dissector",
       [] {
         CaptureBuilder capture;
         return capture.Section().Interface("a").Packet(0, 1, true, {0x02}, "http").Bytes();
       },
       "a packet for the dissector 'http', not zelport"},
      {"no dissector",
       [] {
         CaptureBuilder capture;
         return capture.Section().Interface("a").Packet(0, 1, true, {0x02}, "").Bytes();
       },
       "names no dissector"},
      {"no direction",
       [] {
         CaptureBuilder capture;
         return capture.Section().Interface("a").Packet(0, 1, true, {0x02}, "zelport", -1).Bytes();
       },
       "does not say which way"},
      {"huge block",
       [] {
         CaptureBuilder capture;
         auto bytes = capture.Section().Bytes();
         // A packet block header, type 6, with the little-endian length 0x7F000000, almost 2 GiB.
         // No body follows, so the size has to be refused before the missing bytes are taken for a
         // cut.
         for (uint8_t b : {6, 0, 0, 0, 0, 0, 0, 0x7F}) bytes.push_back(b);
         return bytes;
       },
       "too large"},
  };
  for (const Case& c : cases) {
    Seen seen;
    std::string error;
    EXPECT_FALSE(Read(c.make(), seen, error)) << c.name;
    // Both checks are EXPECT, so one failing case does not hide those after it.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

// Wherever the file ends inside a block after the first, the whole blocks before it are read and
// the cut is named, not taken for damage.
TEST(CaptureReader, ACutFileGivesEveryWholeBlockBeforeTheCut) {
  CaptureBuilder capture;
  capture.Section().Interface("a").Packet(0, 1, true, {0x02, 0x01, 0, 1, 0, 0, 0x03});
  // Where the second packet's block begins, and so the offset a cut inside that block must report.
  const size_t lastAt = capture.Bytes().size();
  capture.Packet(0, 2, false, {0x02, 0x01, 0, 1, 0, 1, 7, 0x03});
  const size_t end = capture.Bytes().size();
  struct Cutting : Seen {
    std::vector<uint64_t> cuts;
    void OnCut(uint64_t offset) override { cuts.push_back(offset); }
  };
  // The cuts fall inside the block type, right after the length field, after the timestamp, just
  // before the closing length and one byte short of the end.
  for (const size_t length : {lastAt + 3, lastAt + 8, lastAt + 20, end - 4, end - 1}) {
    auto bytes = capture.Bytes();
    bytes.resize(length);
    Cutting seen;
    std::string error;
    replay::MemorySource source(bytes.data(), bytes.size());
    EXPECT_TRUE(replay::ReadCapture(source, seen, error)) << length << ": " << error;
    EXPECT_EQ(seen.packets.size(), 1u) << length;
    // The offset is the start of the incomplete block, not the point where the bytes run out, and
    // it is reported once.
    EXPECT_EQ(seen.cuts, std::vector<uint64_t>{lastAt}) << length;
  }
  Cutting whole;
  std::string error;
  EXPECT_TRUE(Read(capture.Bytes(), whole, error));
  // A file that ends on a block boundary is no cut, so OnCut must stay silent.
  EXPECT_TRUE(whole.cuts.empty());
}

TEST(CaptureReader, ACaptureOfSomethingElseIsNoSession) {
  CaptureBuilder capture;
  // The reader alone would skip this packet and succeed, as with eth0 above; it is LoadSession
  // that refuses a capture in which nothing is left to replay.
  capture.Section().Interface("eth0", 1).Packet(0, 1, true, {1, 2, 3});
  replay::MemorySource source(capture.Bytes().data(), capture.Bytes().size());
  replay::RecordedSession session;
  std::string error;
  EXPECT_FALSE(replay::LoadSession(source, std::nullopt, session, error));
  EXPECT_NE(error.find("not a zelport capture"), std::string::npos) << error;
}

}  // namespace
}  // namespace zel::test
