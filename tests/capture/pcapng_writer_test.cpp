// SPDX-License-Identifier: MIT
// The capture's pcapng blocks, read back field by field the way a capture reader walks them, and
// the expansion of the trace path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pcapng_writer.h"
#include "wire_capture.h"

namespace zel::pcapng {
namespace {

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// The upper half is widened to 32 unsigned bits before the shift; as a promoted int, a half of
// 0x8000 or more would not fit after moving up 16 bits. None of these readers checks bounds, so
// the caller must know that the bytes exist.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return Le16(b, at) | (uint32_t{Le16(b, at + 2)} << 16);
}
// Needed beside the little-endian readers because the tags inside a packet are big-endian, while
// the block fields around them are little-endian.
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{Be16(b, at)} << 16) | Be16(b, at + 2);
}

// Checks the framing every block shares and returns its size.
size_t CheckFraming(const std::vector<uint8_t>& block, uint32_t type) {
  // Twelve bytes are the least a block can have: type, leading length and trailing length, four
  // each. The length is repeated at the end and counts the whole block, these twelve bytes
  // included.
  EXPECT_GE(block.size(), 12u);
  EXPECT_EQ(block.size() % 4, 0u);
  EXPECT_EQ(Le32(block, 0), type);
  EXPECT_EQ(Le32(block, 4), block.size());
  EXPECT_EQ(Le32(block, block.size() - 4), block.size());
  return block.size();
}

// Options from `at` to the end marker: code -> value. Checks lengths and zero padding.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Options(const std::vector<uint8_t>& block, size_t at) {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> options;
  for (;;) {
    const uint16_t code = Le16(block, at);
    const uint16_t length = Le16(block, at + 2);
    at += 4;
    if (code == 0) {
      EXPECT_EQ(length, 0);
      // The marker's own four bytes are already skipped here, so exactly the four bytes of the
      // trailing length may remain.
      EXPECT_EQ(at + 4, block.size()) << "end of options is followed by the trailing length";
      return options;
    }
    options.emplace_back(code, std::vector<uint8_t>(block.begin() + at, block.begin() + at + length));
    // An option's length leaves out its padding, so the walk rounds up to reach the next one:
    // length 5 gives 8 and three zero bytes to check, length 8 stays 8 with none.
    const size_t padded = (length + 3u) & ~3u;
    for (size_t i = at + length; i < at + padded; ++i) EXPECT_EQ(block[i], 0) << "padding at " << i;
    at += padded;
  }
}

// This helper and the two after it give the writer a buffer of exactly the size its size function
// promises and expect it to be filled, so a size function and its writer that drift apart fail in
// every test using them.
std::vector<uint8_t> Section() {
  std::vector<uint8_t> out(SectionHeaderSize());
  EXPECT_EQ(WriteSectionHeader(out.data(), out.size()), out.size());
  return out;
}

std::vector<uint8_t> Interface(const std::string& name) {
  std::vector<uint8_t> out(InterfaceSize(name.size()));
  EXPECT_EQ(WriteInterface(out.data(), out.size(), name.data(), name.size()), out.size());
  return out;
}

std::vector<uint8_t> Packet(uint32_t id, uint64_t ns, Direction direction, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(PacketSize(data.size()));
  EXPECT_EQ(WritePacket(out.data(), out.size(), id, ns, direction, data.data(), data.size()), out.size());
  return out;
}

TEST(PcapngWriter, SectionHeaderIsLittleEndianVersionOneOfUnknownLength) {
  const auto block = Section();
  CheckFraming(block, kSectionHeaderType);
  EXPECT_EQ(Le32(block, 8), kByteOrderMagic);
  EXPECT_EQ(Le16(block, 12), 1);
  EXPECT_EQ(Le16(block, 14), 0);
  // All ones in both halves of the 64-bit section length means unspecified, so blocks can be
  // appended without coming back to correct this field.
  EXPECT_EQ(Le32(block, 16), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(block, 20), 0xFFFFFFFFu);
  const auto options = Options(block, 24);
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].first, 4);  // shb_userappl
}

TEST(PcapngWriter, InterfaceCarriesItsLocationAndNanosecondTimestamps) {
  // Names of every length modulo four, and one as long as a device path may be.
  for (const std::string& name :
       std::vector<std::string>{"", "/", "COM", "COM3", "/dev/ttyACM0", std::string(4095, 'x')}) {
    SCOPED_TRACE("name length " + std::to_string(name.size()));
    const auto block = Interface(name);
    CheckFraming(block, kInterfaceType);
    EXPECT_EQ(Le16(block, 8), kLinkTypeUpperPdu);
    EXPECT_EQ(Le16(block, 10), 0);
    EXPECT_GE(Le32(block, 12), 4096u + kPacketTagsSize) << "snap length keeps whole records";
    const auto options = Options(block, 16);
    std::vector<uint8_t> expectedName(name.begin(), name.end());
    size_t at = 0;
    // An empty name must produce no name option at all, which moves the time resolution option
    // from index 1 to index 0.
    if (!name.empty()) {
      ASSERT_GE(options.size(), 1u);
      EXPECT_EQ(options[0].first, 2);  // if_name
      EXPECT_EQ(options[0].second, expectedName);
      at = 1;
    }
    ASSERT_EQ(options.size(), at + 1);
    EXPECT_EQ(options[at].first, 9);  // if_tsresol
    // The value is a negative power of ten: 9 means units of 10^-9 s, which lets the packet
    // timestamps be plain nanosecond counts.
    EXPECT_EQ(options[at].second, std::vector<uint8_t>{9});
  }
}

TEST(PcapngWriter, PacketHoldsExportedPduTagsThenTheWireBytes) {
  const uint64_t ns = 0x0123456789ABCDEFull;
  // Lengths 0 to 5 go through every padding case, and the two large ones cover long records.
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 2048u, 4096u}) {
    for (const Direction direction : {Direction::kToBoard, Direction::kFromBoard}) {
      SCOPED_TRACE("length " + std::to_string(length));
      std::vector<uint8_t> data(length);
      for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
      const auto block = Packet(7, ns, direction, data);
      CheckFraming(block, kEnhancedPacketType);
      EXPECT_EQ(Le32(block, 8), 7u);
      // The timestamp is stored as two words, upper one first, each little-endian in itself:
      // 0x01234567 is at offset 12 and 0x89ABCDEF at 16.
      EXPECT_EQ((uint64_t{Le32(block, 12)} << 32) | Le32(block, 16), ns);
      const uint32_t captured = Le32(block, 20);
      EXPECT_EQ(captured, kPacketTagsSize + length);
      EXPECT_EQ(Le32(block, 24), captured);

      // The packet data starts after type and length (8 bytes), interface id (4), timestamp (8)
      // and the captured and original lengths (8).
      const size_t pdu = 28;
      EXPECT_EQ(Be16(block, pdu), kTagDissectorName);
      EXPECT_EQ(Be16(block, pdu + 2), 8);
      // The name's seven letters are filled up with a zero to eight bytes, and the tag's length
      // counts that zero.
      EXPECT_EQ(std::memcmp(&block[pdu + 4], "zelport\0", 8), 0);
      EXPECT_EQ(Be16(block, pdu + 12), kTagDirection);
      EXPECT_EQ(Be16(block, pdu + 14), 4);
      EXPECT_EQ(Be32(block, pdu + 16), direction == Direction::kToBoard ? 0u : 1u);
      EXPECT_EQ(Be32(block, pdu + 20), 0u);  // end tag
      const std::vector<uint8_t> wire(block.begin() + pdu + kPacketTagsSize,
                                      block.begin() + pdu + kPacketTagsSize + length);
      EXPECT_EQ(wire, data);

      // Padding follows from tags and wire bytes together. With 5 wire bytes after the 24 bytes of
      // tags, 29 captured bytes are followed by three zeros, and the options start 32 bytes after
      // the tags began.
      const size_t optionsAt = pdu + Padded(captured);
      for (size_t i = pdu + captured; i < optionsAt; ++i) EXPECT_EQ(block[i], 0) << "padding at " << i;
      const auto options = Options(block, optionsAt);
      ASSERT_EQ(options.size(), 1u);
      EXPECT_EQ(options[0].first, 2);  // epb_flags
      // The low two bits hold the direction, 1 for inbound and 2 for outbound as seen from the
      // host. The direction tag above numbers it differently, 0 to the board and 1 from it, so the
      // two values must not be shared.
      EXPECT_EQ(options[0].second[0] & 3, direction == Direction::kToBoard ? 2 : 1);
    }
  }
}

TEST(PcapngWriter, InterfaceStatisticsCarryTheDropCount) {
  const uint64_t ns = 0x0123456789ABCDEFull;
  const uint64_t dropped = 0x1122334455667788ull;
  std::vector<uint8_t> block(kInterfaceStatisticsSize);
  ASSERT_EQ(WriteInterfaceStatistics(block.data(), block.size(), 3, ns, dropped), block.size());
  CheckFraming(block, kInterfaceStatisticsType);
  EXPECT_EQ(Le32(block, 8), 3u);
  EXPECT_EQ((uint64_t{Le32(block, 12)} << 32) | Le32(block, 16), ns);
  const auto options = Options(block, 20);
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].first, 5);  // isb_ifdrop
  ASSERT_EQ(options[0].second.size(), 8u);
  // Unlike the timestamp, the count is one little-endian 64-bit value with its lower half first:
  // 0x55667788, then 0x11223344.
  EXPECT_EQ(Le32(options[0].second, 0) | (uint64_t{Le32(options[0].second, 4)} << 32), dropped);
}

TEST(PcapngWriter, TooSmallABufferGetsNothing) {
  // One byte too small for a packet with ten data bytes. The fill value shows whether a writer
  // stored part of a block before it refused; a refusal must return 0 and leave every byte alone.
  std::vector<uint8_t> buffer(PacketSize(10) - 1, 0x5A);
  const uint8_t data[10] = {};
  EXPECT_EQ(WriteSectionHeader(buffer.data(), SectionHeaderSize() - 1), 0u);
  EXPECT_EQ(WriteInterface(buffer.data(), InterfaceSize(4) - 1, "COM3", 4), 0u);
  EXPECT_EQ(WritePacket(buffer.data(), buffer.size(), 0, 0, Direction::kToBoard, data, sizeof data), 0u);
  EXPECT_EQ(WriteInterfaceStatistics(buffer.data(), kInterfaceStatisticsSize - 1, 0, 0, 1), 0u);
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0x5A);
}

// A capture as the library lays it out: a reader walking it by block lengths lands on every block
// and ends exactly at the end, and every packet names an interface declared before it.
TEST(PcapngWriter, CaptureWalksBlockByBlockToItsEnd) {
  // Interfaces have no number of their own in the file: a packet's id counts the interface blocks
  // before it from 0. The second interface is declared after a packet and becomes 1, and the last
  // packet goes back to 0, so boards may join and interleave.
  std::vector<uint8_t> file = Section();
  const auto append = [&file](const std::vector<uint8_t>& block) {
    file.insert(file.end(), block.begin(), block.end());
  };
  append(Interface("/dev/pts/3"));
  append(Packet(0, 1, Direction::kToBoard, {0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x03}));
  append(Interface("/dev/pts/12"));
  append(Packet(1, 2, Direction::kToBoard, {0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x03}));
  append(Packet(0, 3, Direction::kFromBoard,
                {0x02, 0xF0, 0x00, 0x01, 0x00, 0x00, 0x04, 0x01, 0x01, 0x02, 0x03, 0x03}));

  std::vector<uint32_t> types;
  uint32_t interfaces = 0;
  size_t at = 0;
  while (at < file.size()) {
    // These checks stop the test at the first bad block, because every later offset is derived
    // from this length.
    ASSERT_LE(at + 12, file.size());
    const uint32_t type = Le32(file, at);
    const uint32_t length = Le32(file, at + 4);
    ASSERT_EQ(length % 4, 0u);
    ASSERT_LE(at + length, file.size());
    ASSERT_EQ(Le32(file, at + length - 4), length);
    if (type == kInterfaceType) ++interfaces;
    if (type == kEnhancedPacketType) {
      // The bound is the number of interfaces met so far, not the total, so a packet placed before
      // its interface fails.
      EXPECT_LT(Le32(file, at + 8), interfaces);
    }
    types.push_back(type);
    at += length;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(types, (std::vector<uint32_t>{kSectionHeaderType, kInterfaceType, kEnhancedPacketType,
                                          kInterfaceType, kEnhancedPacketType, kEnhancedPacketType}));
}

}  // namespace
}  // namespace zel::pcapng

namespace zel {
namespace {

// A doubled percent sign is used up as a pair, so the p after it in "%%p" is plain text and no
// process id appears. A percent sign at the end or before another letter is kept as written.
TEST(TracePath, PercentPBecomesTheProcessIdAndDoublePercentOnePercent) {
  const struct {
    const char* pattern;
    const char* path;
  } cases[] = {
      {"/tmp/zel.pcapng", "/tmp/zel.pcapng"},
      {"/tmp/zel-%p.pcapng", "/tmp/zel-4242.pcapng"},
      {"%p/%p", "4242/4242"},
      {"100%%-%p", "100%-4242"},
      {"%%p", "%p"},
      {"odd%", "odd%"},
      {"%d%s", "%d%s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandTracePath(c.pattern, 4242), c.path) << c.pattern;
}

}  // namespace
}  // namespace zel
