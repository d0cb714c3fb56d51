// SPDX-License-Identifier: MIT
// Makes pcapng captures by hand for the replay tests, well-formed or not: blocks in either byte
// order, zelport packets with their exported-PDU tags, and frames of the board's wire format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::test {

// Assembles a pcapng capture in memory, one block per call. Section, Interface, Packet and
// Statistics each build a body and hand it to Block, which frames it and appends it to bytes_; all
// return the builder, so calls can be chained. Blocks land in call order and nothing checks that
// order, so a readable capture needs Section first and an Interface before the packets that name
// its index. The byte order chosen at construction applies to block fields and options, while
// packet tags are big-endian in either case. The free functions below make frames to pass to
// Packet.
class CaptureBuilder {
 public:
  explicit CaptureBuilder(bool bigEndian = false) : big_(bigEndian) {}

  CaptureBuilder& Section(uint16_t major = 1) {
    std::vector<uint8_t> body;
    // The byte-order magic: a reader learns the section's byte order from how these four bytes
    // arrive.
    U32(body, 0x1A2B3C4D);
    U16(body, major);
    U16(body, 0);
    // Both halves all ones mean that the section length is not given, so later blocks need no
    // change here.
    U32(body, 0xFFFFFFFF);
    U32(body, 0xFFFFFFFF);
    return Block(0x0A0D0D0A, body);
  }
  CaptureBuilder& Interface(const std::string& name, uint16_t linkType = 252, uint8_t tsresol = 9) {
    std::vector<uint8_t> body;
    U16(body, linkType);
    U16(body, 0);
    U32(body, 0x40000);
    Option(body, 2, std::vector<uint8_t>(name.begin(), name.end()));
    // The timestamp resolution as a power of ten: 9 makes the ticks given to Packet nanoseconds.
    Option(body, 9, {tsresol});
    U32(body, 0);
    return Block(1, body);
  }
  // A zelport packet; `dissector` empty leaves the dissector tag out, `direction` -1 the
  // direction tag.
  CaptureBuilder& Packet(uint32_t interface, uint64_t ticks, bool toBoard, const std::vector<uint8_t>& bytes,
                         const std::string& dissector = "zelport", int direction = -2) {
    std::vector<uint8_t> data;
    if (!dissector.empty()) {
      std::vector<uint8_t> name(dissector.begin(), dissector.end());
      // The name is padded before its length is written, so the tag length includes the zeros: the
      // 7 characters of "zelport" become 8.
      name.resize((name.size() + 3) & ~size_t{3}, 0);
      Big16(data, 12);
      Big16(data, static_cast<uint16_t>(name.size()));
      data.insert(data.end(), name.begin(), name.end());
    }
    if (direction != -1) {
      Big16(data, 35);
      Big16(data, 4);
      // The default -2 derives the value from toBoard, 0 towards the board and 1 from it. A value
      // of 0 or more is written as given, even one that contradicts toBoard.
      const uint32_t value = direction >= 0 ? static_cast<uint32_t>(direction) : (toBoard ? 0 : 1);
      Big16(data, static_cast<uint16_t>(value >> 16));
      Big16(data, static_cast<uint16_t>(value));
    }
    Big16(data, 0);
    Big16(data, 0);
    data.insert(data.end(), bytes.begin(), bytes.end());
    std::vector<uint8_t> body;
    U32(body, interface);
    // The high half of the timestamp comes first in both byte orders, unlike the 64-bit counter in
    // Statistics.
    U32(body, static_cast<uint32_t>(ticks >> 32));
    U32(body, static_cast<uint32_t>(ticks));
    // Captured and original length are taken before the padding below, so the zeros do not count
    // as packet data.
    U32(body, static_cast<uint32_t>(data.size()));
    U32(body, static_cast<uint32_t>(data.size()));
    data.resize((data.size() + 3) & ~size_t{3}, 0);
    body.insert(body.end(), data.begin(), data.end());
    U32(body, 0);
    return Block(6, body);
  }
  CaptureBuilder& Statistics(uint32_t interface, uint64_t drops) {
    std::vector<uint8_t> body;
    U32(body, interface);
    U32(body, 0);
    U32(body, 0);
    std::vector<uint8_t> value;
    // A 64-bit value in the capture's byte order: U32 orders the bytes within each half, so the
    // halves themselves must be swapped here.
    U32(value, static_cast<uint32_t>(big_ ? drops >> 32 : drops));
    U32(value, static_cast<uint32_t>(big_ ? drops : drops >> 32));
    Option(body, 5, value);
    U32(body, 0);
    return Block(5, body);
  }
  // The 12 bytes are the type and the two copies of the length. The body is not padded, so a
  // caller who wants a well-formed block must pass a multiple of four bytes.
  CaptureBuilder& Block(uint32_t type, const std::vector<uint8_t>& body) {
    const uint32_t total = static_cast<uint32_t>(12 + body.size());
    U32(bytes_, type);
    U32(bytes_, total);
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    U32(bytes_, total);
    return *this;
  }

  // The live buffer, not a copy: tests can cut or alter the capture through it.
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  void U16(std::vector<uint8_t>& out, uint16_t v) const {
    if (big_) {
      Big16(out, v);
    } else {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  void U32(std::vector<uint8_t>& out, uint32_t v) const {
    if (big_) {
      U16(out, static_cast<uint16_t>(v >> 16));
      U16(out, static_cast<uint16_t>(v));
    } else {
      U16(out, static_cast<uint16_t>(v));
      U16(out, static_cast<uint16_t>(v >> 16));
    }
  }
  static void Big16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  // The length field holds the unpadded size. Padding rounds up the whole of out, which aligns the
  // option only if it started on a multiple of four: a one-byte value takes 4 + 1 bytes, then
  // grows to 8.
  void Option(std::vector<uint8_t>& out, uint16_t code, const std::vector<uint8_t>& value) const {
    U16(out, code);
    U16(out, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    out.resize((out.size() + 3) & ~size_t{3}, 0);
  }

  bool big_;
  std::vector<uint8_t> bytes_;
};

// A request frame and an answer frame of the board's wire format.
inline std::vector<uint8_t> RequestFrame(uint8_t command, uint16_t sequence,
                                         const std::vector<uint8_t>& payload) {
  // The length field keeps 16 bits, so a payload above 65535 bytes would get a wrapped length.
  std::vector<uint8_t> frame{0x02,
                             command,
                             static_cast<uint8_t>(sequence >> 8),
                             static_cast<uint8_t>(sequence),
                             static_cast<uint8_t>(payload.size() >> 8),
                             static_cast<uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(0x03);
  return frame;
}
// Unlike a request, an answer has a status byte before the length, so its body starts at byte 7
// instead of 6.
inline std::vector<uint8_t> AnswerFrame(uint8_t command, uint16_t sequence, const std::vector<uint8_t>& body,
                                        uint8_t status = 0) {
  std::vector<uint8_t> frame{0x02,
                             command,
                             static_cast<uint8_t>(sequence >> 8),
                             static_cast<uint8_t>(sequence),
                             status,
                             static_cast<uint8_t>(body.size() >> 8),
                             static_cast<uint8_t>(body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(0x03);
  return frame;
}

}  // namespace zel::test
