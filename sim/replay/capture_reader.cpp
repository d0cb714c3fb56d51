// SPDX-License-Identifier: MIT
#include "capture_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zel::replay {

namespace {

// Turns a stream of pcapng blocks into visitor calls, holding one block at a time. ReadCapture
// builds a Parser, whose Run frames a block, checks its lengths, loads it into body_ and
// dispatches on its type. Section headers set the byte order and restart the local interface
// numbering, so the handlers for later blocks depend on the state they leave behind. Option lists
// go through one walker that takes a callback, and packet ticks go through TimeNs. Errors travel
// back as false with the message already set by Fail.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kInterfaceStatistics = 5;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kByteOrderMagicSwapped = 0x4D3C2B1A;

// Type, length in front, length again at the end.
constexpr size_t kBlockFraming = 12;
// No block the library writes comes near this; a larger length is taken for damage rather than
// read into memory.
constexpr uint32_t kLargestBlock = 16u << 20;

constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionInterfaceName = 2;
constexpr uint16_t kOptionTimestampResolution = 9;
constexpr uint16_t kOptionPacketFlags = 2;
constexpr uint16_t kOptionInterfaceDrops = 5;
constexpr uint16_t kOptionOsDrops = 7;

// Exported-PDU tags (big-endian type and length).
constexpr uint16_t kTagEnd = 0;
constexpr uint16_t kTagProtocolName = 11;
constexpr uint16_t kTagDissectorName = 12;
constexpr uint16_t kTagDissectorTable = 14;
constexpr uint16_t kTagDirection = 35;
constexpr uint32_t kPduSent = 0;
constexpr uint32_t kPduReceived = 1;

// What later packets need from their interface's description: the link type decides whether they
// are read at all, and the other two fields drive TimeNs.
struct InterfaceState {
  uint16_t linkType = 0;
  // Nanoseconds per tick as a fraction: 10^-r seconds, or 2^-r with the top bit of if_tsresol.
  bool binary = false;
  // Stays at 6, microseconds, when the description carries no resolution option.
  uint8_t exponent = 6;
};

// Parses one source once. It holds references to the source, the visitor and the error string, so
// all three must outlive it.
class Parser {
 public:
  Parser(CaptureSource& source, CaptureVisitor& visitor, std::string& error)
      : source_(source), visitor_(visitor), error_(error) {}

  bool Run();

 private:
  // Returns false so that a caller can report and leave in one statement. The position named is
  // the start of the current block, not the exact byte at fault.
  bool Fail(const std::string& what) {
    error_ =
        "byte " + std::to_string(blockOffset_) + " (block " + std::to_string(blockNumber_) + "): " + what;
    return false;
  }
  // The file ends inside the current block: a cut, unless not even one block came whole.
  bool Cut(const std::string& where) {
    // Run counts a block before it can call this, so a number of 1 means the very first block is
    // incomplete. Later cuts return true and end the reading as a success.
    if (blockNumber_ <= 1) return Fail("the file ends inside " + where);
    visitor_.OnCut(blockOffset_);
    return true;
  }
  uint16_t U16(const uint8_t* p) const {
    // swapped_ means the section is big-endian, whatever the host is: bytes 12 34 give 0x1234 when
    // it is set and 0x3412 when it is not.
    return swapped_ ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(const uint8_t* p) const {
    return swapped_ ? static_cast<uint32_t>(U16(p)) << 16 | U16(p + 2)
                    : static_cast<uint32_t>(U16(p + 2)) << 16 | U16(p);
  }
  // Loops because a source may hand over fewer bytes than asked before its end. On false, got
  // holds how many bytes did come, which lets Run tell a clean end (0) from a cut inside a header.
  bool ReadExactly(uint8_t* into, size_t length, size_t& got) {
    got = 0;
    while (got < length) {
      const size_t n = source_.Read(into + got, length - got);
      if (n == 0) return false;
      got += n;
    }
    return true;
  }

  bool SectionHeader(const uint8_t* head);
  bool InterfaceDescription();
  bool InterfaceStatistics();
  bool EnhancedPacket();
  // Walks the options in body_[from, end); calls take(code, value, length) for each. False on a
  // malformed option list.
  template <typename Take>
  bool Options(size_t from, size_t end, Take take);
  uint64_t TimeNs(const InterfaceState& interface, uint64_t ticks) const;

  CaptureSource& source_;
  CaptureVisitor& visitor_;
  std::string& error_;
  bool swapped_ = false;
  bool inSection_ = false;
  // Advances only after a whole block has been read and its two lengths agree, so at the top of
  // the loop it is the start of the next block.
  uint64_t offset_ = 0;
  uint64_t blockOffset_ = 0;
  uint64_t blockNumber_ = 0;
  // The body of the block being read: everything between the front framing and the length at
  // its end.
  std::vector<uint8_t> body_;
  // Interfaces of the current section, and the file-wide number of its first one.
  std::vector<InterfaceState> interfaces_;
  uint32_t sectionFirstInterface_ = 0;
  // Never reset between sections, which keeps the indexes given to the visitor unique across the
  // file.
  uint32_t interfaceCount_ = 0;
};

bool Parser::Run() {
  // The visitor is asked between blocks only, so a block already begun is finished and delivered
  // first.
  while (!visitor_.Done()) {
    uint8_t head[12];
    size_t got = 0;
    blockOffset_ = offset_;
    if (!ReadExactly(head, 8, got)) {
      // No byte at all at a block boundary is the normal end of the file; one to seven bytes are a
      // cut.
      if (got == 0) break;
      ++blockNumber_;
      return Cut("a block header");
    }
    ++blockNumber_;
    uint32_t type = 0;
    std::memcpy(&type, head, 4);  // the section header's type reads the same in either order
    if (type == kSectionHeader) {
      // The byte order must be known before the length in head[4..7] can be decoded, so the magic
      // behind it is read first.
      if (!ReadExactly(head + 8, 4, got)) return Cut("a section header");
      // Assembled low byte first on any host: file bytes 4D 3C 2B 1A give 0x1A2B3C4D, a
      // little-endian section, and 1A 2B 3C 4D give the swapped value.
      const uint32_t magic = static_cast<uint32_t>(head[8] | head[9] << 8 | head[10] << 16 |
                                                   static_cast<uint32_t>(head[11]) << 24);
      if (magic == kByteOrderMagic) {
        swapped_ = false;
      } else if (magic == kByteOrderMagicSwapped) {
        swapped_ = true;
      } else {
        return Fail("a section header without the pcapng byte-order magic");
      }
    } else if (!inSection_) {
      return blockNumber_ == 1 ? Fail("not a pcapng file (it does not start with a section header)")
                               : Fail("a block outside any section");
    } else {
      type = U32(head);
    }
    const uint32_t total = U32(head + 4);
    if (total < kBlockFraming || total % 4 != 0) {
      return Fail("a block length of " + std::to_string(total) + " (at least 12 and a multiple of 4)");
    }
    if (total > kLargestBlock) return Fail("a block length of " + std::to_string(total) + ", too large");
    // A section header has already given up its 4 magic bytes, so its body starts after 12 bytes
    // instead of 8. The minimum of 28 then leaves 28 - 12 - 4 = 12 body bytes, just what
    // SectionHeader reads and skips without a size check of its own.
    const size_t headRead = type == kSectionHeader ? 12 : 8;
    if (type == kSectionHeader && total < 28) return Fail("a section header too short to hold its fields");
    // The body without its trailing length, which is read and checked separately. It grows as
    // bytes come, so a damaged length costs no more memory than the file has.
    const size_t bodyLength = total - headRead - 4;
    body_.clear();
    while (body_.size() < bodyLength) {
      const size_t had = body_.size();
      // One vector serves all blocks, so its contents, and any pointer into them given to the
      // visitor, last only until the next block.
      body_.resize(had + std::min<size_t>(bodyLength - had, 64 * 1024));
      if (!ReadExactly(body_.data() + had, body_.size() - had, got)) {
        return Cut("a block that says it has " + std::to_string(total) + " bytes");
      }
    }
    uint8_t tail[4];
    if (!ReadExactly(tail, 4, got))
      return Cut("a block that says it has " + std::to_string(total) + " bytes");
    // A mismatch means the framing is lost: the next block's start could not be relied on, so
    // reading stops here.
    if (U32(tail) != total) return Fail("the block's two length fields differ");
    offset_ += total;

    bool ok = true;
    switch (type) {
      case kSectionHeader: ok = SectionHeader(head); break;
      case kInterfaceDescription: ok = InterfaceDescription(); break;
      case kInterfaceStatistics: ok = InterfaceStatistics(); break;
      case kEnhancedPacket: ok = EnhancedPacket(); break;
      default: break;  // blocks that carry nothing a replay uses
    }
    // The handler has already filled in the error through Fail.
    if (!ok) return false;
  }
  if (blockNumber_ == 0) {
    error_ = "the file is empty";
    return false;
  }
  return true;
}

bool Parser::SectionHeader(const uint8_t* /*head*/) {
  // Body: (magic already read) version (2 + 2), section length (8), options.
  const uint16_t major = U16(body_.data());
  if (major != 1) return Fail("pcapng version " + std::to_string(major) + " (only 1 is known)");
  inSection_ = true;
  // Blocks refer to interfaces by their place in the current section, so the old list must go. If
  // the first section described two interfaces, local number 0 in the second section becomes
  // file-wide number 2.
  interfaces_.clear();
  sectionFirstInterface_ = interfaceCount_;
  if (!Options(12, body_.size(), [](uint16_t, const uint8_t*, uint16_t) { return true; })) {
    return Fail("a section header with malformed options");
  }
  return true;
}

bool Parser::InterfaceDescription() {
  if (body_.size() < 8) return Fail("an interface description too short to hold its fields");
  InterfaceState state;
  CapturedInterface described;
  state.linkType = U16(body_.data());
  described.linkType = state.linkType;
  bool ok = Options(8, body_.size(), [&](uint16_t code, const uint8_t* value, uint16_t length) {
    if (code == kOptionInterfaceName) {
      described.name.assign(reinterpret_cast<const char*>(value), length);
      // Cuts the name at its first NUL, if there is one, since the stated length may include a
      // terminator or padding.
      described.name.erase(std::find(described.name.begin(), described.name.end(), '\0'),
                           described.name.end());
    } else if (code == kOptionTimestampResolution) {
      if (length != 1) return false;
      state.binary = (value[0] & 0x80) != 0;
      state.exponent = value[0] & 0x7F;
      // These limits keep TimeNs within 64 bits: a binary exponent is used as a shift count, which
      // must stay below 64, and a decimal one of 19 needs a divisor of 10^10.
      if ((state.binary && state.exponent > 63) || (!state.binary && state.exponent > 19)) return false;
    }
    return true;
  });
  if (!ok) return Fail("an interface description with malformed options");
  // The number is taken only once the options have parsed, and the state is stored before the
  // visitor is told, so interfaces_ and interfaceCount_ advance together.
  described.index = interfaceCount_++;
  interfaces_.push_back(state);
  visitor_.OnInterface(described);
  return true;
}

bool Parser::InterfaceStatistics() {
  if (body_.size() < 12) return Fail("interface statistics too short to hold their fields");
  const uint32_t local = U32(body_.data());
  if (local >= interfaces_.size()) {
    return Fail("statistics for interface " + std::to_string(local) +
                ", which the section does not describe");
  }
  uint64_t drops = 0;
  const bool ok = Options(12, body_.size(), [&](uint16_t code, const uint8_t* value, uint16_t length) {
    if ((code == kOptionInterfaceDrops || code == kOptionOsDrops) && length == 8) {
      // A 64-bit option value follows the section's byte order as a whole, so its high half comes
      // first in a swapped section and last otherwise. Both kinds of drop are added into one
      // count.
      drops +=
          static_cast<uint64_t>(U32(swapped_ ? value : value + 4)) << 32 | U32(swapped_ ? value + 4 : value);
    }
    return true;
  });
  if (!ok) return Fail("interface statistics with malformed options");
  if (drops != 0) visitor_.OnDrops(sectionFirstInterface_ + local, drops);
  return true;
}

bool Parser::EnhancedPacket() {
  if (body_.size() < 20) return Fail("a packet block too short to hold its fields");
  const uint32_t local = U32(body_.data());
  if (local >= interfaces_.size()) {
    return Fail("a packet on interface " + std::to_string(local) + ", which the section does not describe");
  }
  const InterfaceState& interface = interfaces_[local];
  // The timestamp is two 32-bit words with the high one first in either byte order; only the bytes
  // inside each word follow the section.
  const uint64_t ticks = static_cast<uint64_t>(U32(body_.data() + 4)) << 32 | U32(body_.data() + 8);
  const uint32_t captured = U32(body_.data() + 12);
  // Packet data is padded to 4 bytes and the options follow the padding: 5 captured bytes take up
  // 8, so the options start at 28.
  const size_t dataEnd = 20 + ((static_cast<size_t>(captured) + 3) & ~size_t{3});
  // The first test covers a size_t of 32 bits, where rounding up a length near 2^32 would wrap
  // dataEnd to a small number and pass the second test.
  if (captured > body_.size() || dataEnd > body_.size()) {
    return Fail("a packet of " + std::to_string(captured) + " bytes in a block too short for it");
  }
  if (interface.linkType != kLinkTypeUpperPdu) return true;  // something else's packets

  uint32_t flagsDirection = 0;  // 0: not given
  const bool optionsOk =
      Options(dataEnd, body_.size(), [&](uint16_t code, const uint8_t* value, uint16_t length) {
        if (code == kOptionPacketFlags && length == 4) flagsDirection = U32(value) & 3;
        return true;
      });
  if (!optionsOk) return Fail("a packet with malformed options");

  // The exported-PDU tags: big-endian type and length, whatever the section's byte order.
  const uint8_t* data = body_.data() + 20;
  size_t at = 0;
  std::string dissector;
  int direction = -1;
  for (;;) {
    // at never exceeds captured, because each advance is checked first; the unsigned subtraction
    // therefore cannot wrap.
    if (captured - at < 4) return Fail("a packet whose exported-PDU tags run past its end");
    const uint16_t tag = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
    const uint16_t length = static_cast<uint16_t>(data[at + 2] << 8 | data[at + 3]);
    at += 4;
    if (tag == kTagEnd) break;
    if (captured - at < length) return Fail("a packet whose exported-PDU tags run past its end");
    const uint8_t* value = data + at;
    if (tag == kTagDissectorName || tag == kTagProtocolName || tag == kTagDissectorTable) {
      std::string name(reinterpret_cast<const char*>(value), length);
      name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
      // The name is compared after cutting at a NUL, so padded and unpadded spellings both match.
      // A foreign name ends the whole reading rather than skipping the packet.
      if (name != kDissectorName) return Fail("a packet for the dissector '" + name + "', not zelport");
      dissector = name;
    } else if (tag == kTagDirection && length == 4) {
      const uint32_t value32 = static_cast<uint32_t>(value[0]) << 24 | static_cast<uint32_t>(value[1]) << 16 |
                               value[2] << 8 | value[3];
      if (value32 == kPduSent) direction = 1;
      if (value32 == kPduReceived) direction = 0;
    }
    // Tag values are stepped over by their stated length with no rounding, unlike block options.
    at += length;
  }
  if (dissector.empty()) return Fail("a packet that names no dissector (not a zelport capture)");
  // The direction tag wins; the packet flags are consulted only when no usable tag was found.
  if (direction < 0 && flagsDirection != 0) direction = flagsDirection == 2 ? 1 : 0;
  if (direction < 0) return Fail("a packet that does not say which way its bytes went");

  CapturedPacket packet;
  packet.interfaceIndex = sectionFirstInterface_ + local;
  packet.timeNs = TimeNs(interface, ticks);
  packet.toBoard = direction == 1;
  // at now stands just past the end tag. With an 8-byte name tag and a direction tag, that is 12 +
  // 8 + 4 = 24, so 30 captured bytes leave 6 wire bytes.
  packet.bytes = data + at;
  packet.length = captured - at;
  packet.offset = blockOffset_;
  visitor_.OnPacket(packet);
  return true;
}

template <typename Take>
bool Parser::Options(size_t from, size_t end, Take take) {
  size_t at = from;
  // Callers must pass from <= end, or this subtraction wraps. A list may stop without an end
  // marker, but only exactly at end: one to three leftover bytes make it malformed.
  while (end - at >= 4) {
    const uint16_t code = U16(body_.data() + at);
    const uint16_t length = U16(body_.data() + at + 2);
    at += 4;
    if (code == kOptionEnd) return true;
    // The value is padded to 4 bytes in the block while take gets the true length: 5 bytes are
    // passed on and 8 are skipped.
    const size_t padded = (static_cast<size_t>(length) + 3) & ~size_t{3};
    if (end - at < padded) return false;
    if (!take(code, body_.data() + at, length)) return false;
    at += padded;
  }
  return at == end;
}

// Times past what 64 bits of nanoseconds hold (the year 2554) are held at that far end: a damaged
// or made-up timestamp then reads as "very late", never as early through a wrap.
uint64_t Parser::TimeNs(const InterfaceState& interface, uint64_t ticks) const {
  constexpr uint64_t kFarEnd = UINT64_MAX;
  uint64_t ns = 0;
  if (interface.binary) {
    // Whole seconds and the fraction apart, so that nothing overflows for any exponent.
    const uint64_t seconds = interface.exponent >= 64 ? 0 : ticks >> interface.exponent;
    // With exponent 10, 1536 ticks are 1 second and 512 left over; 512/1024 of a second is
    // 500000000 ns, giving 1500000000.
    const uint64_t fraction = ticks - (seconds << interface.exponent);
    const long double fractionNs = std::ldexp(static_cast<long double>(fraction), -interface.exponent) * 1e9L;
    if (__builtin_mul_overflow(seconds, uint64_t{1000000000}, &ns) ||
        __builtin_add_overflow(ns, static_cast<uint64_t>(fractionNs), &ns))
      return kFarEnd;
    return ns;
  }
  uint64_t scale = 1;
  if (interface.exponent <= 9) {
    // Coarser than a nanosecond, so ticks are multiplied: exponent 6 gives a scale of 1000, and
    // exponent 9 gives 1.
    for (int i = interface.exponent; i < 9; ++i) scale *= 10;
    return __builtin_mul_overflow(ticks, scale, &ns) ? kFarEnd : ns;
  }
  // Finer than a nanosecond, so the division drops the remainder: with exponent 12, 1999 ticks
  // become 1 ns. It cannot overflow.
  for (int i = 9; i < interface.exponent; ++i) scale *= 10;
  return ticks / scale;
}

}  // namespace

size_t MemorySource::Read(uint8_t* into, size_t length) {
  // at_ never passes length_, so the difference cannot wrap, and at the end it yields 0, which the
  // parser reads as the end of the capture. The bytes are borrowed and must outlive the source.
  const size_t n = std::min(length, length_ - at_);
  if (n != 0) std::memcpy(into, bytes_ + at_, n);
  at_ += n;
  return n;
}

// Reads from the stream's current position, which the parser takes as byte 0. The FILE stays the
// caller's to close.
size_t FileSource::Read(uint8_t* into, size_t length) { return std::fread(into, 1, length, file_); }

bool ReadCapture(CaptureSource& source, CaptureVisitor& visitor, std::string& error) {
  Parser parser(source, visitor, error);
  return parser.Run();
}

}  // namespace zel::replay
