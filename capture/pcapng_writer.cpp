// SPDX-License-Identifier: MIT
#include "pcapng_writer.h"

#include <cstring>

namespace zel::pcapng {
namespace {

// Block framing: type and total length in front, total length again at the end.
constexpr size_t kBlockFraming = 12;
// Option codes.
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionUserApplication = 4;      // section header: shb_userappl
constexpr uint16_t kOptionInterfaceName = 2;        // interface: if_name
constexpr uint16_t kOptionTimestampResolution = 9;  // interface: if_tsresol
// Shares the number 2 with the interface name because option codes have meaning only within their
// own block type.
constexpr uint16_t kOptionPacketFlags = 2;          // packet: epb_flags
constexpr uint16_t kOptionInterfaceDrops = 5;       // interface statistics: isb_ifdrop
// epb_flags direction bits.
constexpr uint32_t kFlagInbound = 1;
constexpr uint32_t kFlagOutbound = 2;
// Exported-PDU direction values (Wireshark's P2P_DIR_SENT and P2P_DIR_RECV).
constexpr uint32_t kPduSent = 0;
constexpr uint32_t kPduReceived = 1;

// Written without its terminating zero, hence the `sizeof - 1` wherever it is used.
constexpr char kApplication[] = "zelport";
// An option's length field has 16 bits, so a longer value could not state its own length.
constexpr size_t kMaxOptionValue = 0xFFFF;
// Large enough for any frame or chunk the connection records.
constexpr uint32_t kSnapLength = 0x40000;

// Four bytes of code and length, then the padded value: the 7 bytes of "zelport" take 4 + 8 = 12.
constexpr size_t OptionSize(size_t valueLength) { return 4 + Padded(valueLength); }

// Ties the declared size to the tags WritePacket emits: name tag head, padded name, direction tag
// head, its 4-byte value, end tag. If they drifted apart, the block lengths would be wrong.
static_assert(kPacketTagsSize == 4 + Padded(sizeof kDissectorName - 1) + 4 + 4 + 4);

// Appends little-endian fields and padded byte strings; the caller has checked the room.
class Cursor {
 public:
  explicit Cursor(uint8_t* at) : at_(at) {}
  void U16(uint16_t v) {
    at_[0] = static_cast<uint8_t>(v);
    at_[1] = static_cast<uint8_t>(v >> 8);
    at_ += 2;
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void BigU16(uint16_t v) {
    at_[0] = static_cast<uint8_t>(v >> 8);
    at_[1] = static_cast<uint8_t>(v);
    at_ += 2;
  }
  void BigU32(uint32_t v) {
    BigU16(static_cast<uint16_t>(v >> 16));
    BigU16(static_cast<uint16_t>(v));
  }
  // The bytes, then zeros up to the next multiple of four.
  void Bytes(const void* bytes, size_t length) {
    // An empty value may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length != 0) std::memcpy(at_, bytes, length);
    const size_t padded = pcapng::Padded(length);
    // The sink reuses its scratch buffer, so without this the padding would carry bytes of an
    // earlier record.
    std::memset(at_ + length, 0, padded - length);
    at_ += padded;
  }
  // The length field holds the unpadded length; a reader rounds it up itself to find the next
  // option.
  void Option(uint16_t code, const void* value, size_t length) {
    U16(code);
    U16(static_cast<uint16_t>(length));
    Bytes(value, length);
  }

 private:
  uint8_t* at_;
};

// `size` must equal what is finally written: CaptureSink::WriteRing reads it back at byte 4 of the
// block to find where the next one starts.
void BlockHead(Cursor& out, uint32_t type, size_t size) {
  out.U32(type);
  out.U32(static_cast<uint32_t>(size));
}

// Writes 8 bytes: the end-of-options marker, which the size functions add as their last 4, and the
// trailing length, which kBlockFraming includes.
void BlockTail(Cursor& out, size_t size) {
  out.U16(kOptionEnd);
  out.U16(0);
  out.U32(static_cast<uint32_t>(size));
}

size_t NameBytes(size_t nameLength) { return nameLength < kMaxOptionValue ? nameLength : kMaxOptionValue; }

}  // namespace

// The 16 are magic, version and section length. In all 12 + 16 + 12 + 4 = 44 bytes, which fits the
// sink's 64-byte header buffers.
size_t SectionHeaderSize() { return kBlockFraming + 16 + OptionSize(sizeof kApplication - 1) + 4; }

// Must mirror WriteInterface step by step. With no name the option is left out: 12 + 8 + 8 + 4 =
// 32 bytes; a 5-byte name adds 4 + 8, giving 44.
size_t InterfaceSize(size_t nameLength) {
  const size_t name = NameBytes(nameLength);
  return kBlockFraming + 8 + (name != 0 ? OptionSize(name) : 0) + OptionSize(1) + 4;
}

size_t WriteSectionHeader(uint8_t* out, size_t capacity) {
  const size_t size = SectionHeaderSize();
  if (capacity < size) return 0;
  Cursor at(out);
  BlockHead(at, kSectionHeaderType, size);
  at.U32(kByteOrderMagic);
  at.U16(1);  // version 1.0
  at.U16(0);
  at.U64(~uint64_t{0});  // section length not given: the section grows as boards are traced
  at.Option(kOptionUserApplication, kApplication, sizeof kApplication - 1);
  BlockTail(at, size);
  return size;
}

size_t WriteInterface(uint8_t* out, size_t capacity, const char* name, size_t nameLength) {
  const size_t size = InterfaceSize(nameLength);
  // Too little room returns 0 with nothing written, as in the other writers here.
  if (capacity < size) return 0;
  const size_t nameBytes = NameBytes(nameLength);
  Cursor at(out);
  BlockHead(at, kInterfaceType, size);
  at.U16(kLinkTypeUpperPdu);
  at.U16(0);
  at.U32(kSnapLength);
  if (nameBytes != 0) at.Option(kOptionInterfaceName, name, nameBytes);
  // Without this option readers take timestamps as microseconds, while the sink passes
  // nanoseconds.
  at.Option(kOptionTimestampResolution, &kTimestampResolution, 1);
  BlockTail(at, size);
  return size;
}

size_t WritePacket(uint8_t* out, size_t capacity, uint32_t interfaceId, uint64_t timestampNs,
                   Direction direction, const uint8_t* data, size_t dataLength) {
  const size_t size = PacketSize(dataLength);
  // The tags count towards the snap length declared for the interface, so they are added before
  // comparing.
  if (capacity < size || kPacketTagsSize + dataLength > kSnapLength) return 0;
  const bool toBoard = direction == Direction::kToBoard;
  const uint32_t captured = static_cast<uint32_t>(kPacketTagsSize + dataLength);
  Cursor at(out);
  BlockHead(at, kEnhancedPacketType, size);
  at.U32(interfaceId);
  // The high half goes first, unlike in U64, though each half is little-endian itself: 0x100000002
  // is written as 1, then 2.
  at.U32(static_cast<uint32_t>(timestampNs >> 32));
  at.U32(static_cast<uint32_t>(timestampNs));
  // Captured length, then original length; both include the tags but not the padding after the
  // data.
  at.U32(captured);
  at.U32(captured);
  // The packet bytes: exported-PDU tags (big-endian, as that format has it), then the wire bytes.
  at.BigU16(kTagDissectorName);
  // Unlike an option, this tag states its padded length, so the zeros after the name count as part
  // of the value.
  at.BigU16(static_cast<uint16_t>(Padded(sizeof kDissectorName - 1)));
  at.Bytes(kDissectorName, sizeof kDissectorName - 1);
  at.BigU16(kTagDirection);
  at.BigU16(4);
  at.BigU32(toBoard ? kPduSent : kPduReceived);
  at.BigU16(kTagEnd);
  at.BigU16(0);
  at.Bytes(data, dataLength);
  const uint32_t flags = toBoard ? kFlagOutbound : kFlagInbound;
  // Both direction flags fit the lowest byte, so placing it first gives little-endian order on any
  // host.
  uint8_t flagBytes[4] = {static_cast<uint8_t>(flags), 0, 0, 0};
  at.Option(kOptionPacketFlags, flagBytes, sizeof flagBytes);
  BlockTail(at, size);
  return size;
}

// `dropped` is the interface's running total, not the rise since its previous statistics block.
size_t WriteInterfaceStatistics(uint8_t* out, size_t capacity, uint32_t interfaceId, uint64_t timestampNs,
                                uint64_t dropped) {
  const size_t size = kInterfaceStatisticsSize;
  if (capacity < size) return 0;
  Cursor at(out);
  BlockHead(at, kInterfaceStatisticsType, size);
  at.U32(interfaceId);
  at.U32(static_cast<uint32_t>(timestampNs >> 32));
  at.U32(static_cast<uint32_t>(timestampNs));
  at.U16(kOptionInterfaceDrops);
  at.U16(8);
  at.U64(dropped);
  BlockTail(at, size);
  return size;
}

}  // namespace zel::pcapng
