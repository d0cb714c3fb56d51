// SPDX-License-Identifier: MIT
// pcapng blocks for the wire capture, encoded into caller buffers: no I/O, no allocation, no clock.
//
// A capture is a section header, one interface per open board and one packet per recorded frame
// or chunk, and interface statistics that say how many of an interface's records were dropped. Interfaces use
// the exported-PDU link type: every packet starts with tags naming the dissector ("zelport") and the
// direction, so Wireshark decodes the capture without being told how. Everything is written little-endian;
// the section header's byte-order magic says so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::pcapng {

inline constexpr uint32_t kSectionHeaderType = 0x0A0D0D0A;
inline constexpr uint32_t kInterfaceType = 0x00000001;
inline constexpr uint32_t kInterfaceStatisticsType = 0x00000005;
inline constexpr uint32_t kEnhancedPacketType = 0x00000006;
inline constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
inline constexpr uint16_t kLinkTypeUpperPdu = 252;  // LINKTYPE_WIRESHARK_UPPER_PDU

// Exported-PDU tags (big-endian type and length, value padded to four bytes).
inline constexpr uint16_t kTagEnd = 0;
inline constexpr uint16_t kTagDissectorName = 12;
inline constexpr uint16_t kTagDirection = 35;
inline constexpr char kDissectorName[] = "zelport";

// Which way the bytes went, as the host sees them.
enum class Direction : uint8_t { kToBoard, kFromBoard };

// Timestamps are nanoseconds since 1970 (the interface says so with if_tsresol 9).
inline constexpr uint8_t kTimestampResolution = 9;

// The exported-PDU tags in front of every packet's bytes: the dissector's name (padded to eight
// bytes), the direction (four), the end tag; each behind its four-byte type and length.
inline constexpr size_t kPacketTagsSize = 4 + 8 + 4 + 4 + 4;

constexpr size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

// Sizes of the blocks the functions below write.
size_t SectionHeaderSize();
size_t InterfaceSize(size_t nameLength);
// Block framing (12), interface id and timestamp (12), the isb_ifdrop option (12) and the end of
// options (4).
inline constexpr size_t kInterfaceStatisticsSize = 12 + 12 + 12 + 4;
// Block framing (12), interface id, timestamp and lengths (20), the padded packet bytes, the
// packet flags option (8) and the end of options (4).
constexpr size_t PacketSize(size_t dataLength) {
  return 12 + 20 + Padded(kPacketTagsSize + dataLength) + 8 + 4;
}

// Each writes one whole block at `out` and returns its size, or 0 (nothing written) when
// `capacity` is too small. The size is always a multiple of four.
size_t WriteSectionHeader(uint8_t* out, size_t capacity);
// The interface's name is the board's location; bytes past 65535 would not fit an option and are
// dropped.
size_t WriteInterface(uint8_t* out, size_t capacity, const char* name, size_t nameLength);
// One packet on interface `interfaceId` (the order of its interface block in the section, from 0).
size_t WritePacket(uint8_t* out, size_t capacity, uint32_t interfaceId, uint64_t timestampNs,
                   Direction direction, const uint8_t* data, size_t dataLength);
// Interface statistics for `interfaceId` at `timestampNs`: `dropped` is how many of its records
// were dropped since its interface block (isb_ifdrop).
size_t WriteInterfaceStatistics(uint8_t* out, size_t capacity, uint32_t interfaceId, uint64_t timestampNs,
                                uint64_t dropped);

}  // namespace zel::pcapng
