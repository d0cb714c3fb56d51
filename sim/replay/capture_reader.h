// SPDX-License-Identifier: MIT
// Reads a wire capture (pcapng, as ZELPORT_TRACE writes it) block by block and hands each
// interface and each zelport packet to a visitor, without keeping the capture in memory.
//
// What it takes: sections in either byte order, one or more interfaces per section (numbered
// across the whole file in the order they are described), enhanced packet blocks whose bytes
// start with exported-PDU tags naming the "zelport" dissector and the direction. Blocks it does
// not use (statistics, name resolution, custom, simple packets ...) are skipped; drop counts in
// interface statistics are passed on. Interfaces of other link types are passed on and their
// packets skipped. Anything malformed stops the reading with a message that says what is wrong
// and at which byte. A file that ends inside a block (after at least one whole block) was cut
// short, as when the disk filled while it was written: the whole blocks before the cut are read
// and the visitor hears where the cut is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zel::replay {

// LINKTYPE_WIRESHARK_UPPER_PDU: packets carry tags that name their dissector.
inline constexpr uint16_t kLinkTypeUpperPdu = 252;
inline constexpr char kDissectorName[] = "zelport";

struct CapturedInterface {
  uint32_t index = 0;  // across the whole file, from 0
  uint16_t linkType = 0;
  std::string name;  // if_name: the board's location; empty when not given
};

struct CapturedPacket {
  uint32_t interfaceIndex = 0;
  uint64_t timeNs = 0;  // since 1970, whatever resolution the interface declared
  bool toBoard = false;
  const uint8_t* bytes = nullptr;  // the wire bytes, after the tags; valid during the call only
  size_t length = 0;
  uint64_t offset = 0;  // where the packet's block starts in the file
};

class CaptureVisitor {
 public:
  virtual ~CaptureVisitor() = default;
  virtual void OnInterface(const CapturedInterface& /*interface*/) {}
  virtual void OnPacket(const CapturedPacket& /*packet*/) {}
  // An interface statistics block counted `count` packets lost on that interface.
  virtual void OnDrops(uint32_t /*interfaceIndex*/, uint64_t /*count*/) {}
  // The file ends inside the block that starts at `offset`; everything before it was whole and
  // nothing more is read.
  virtual void OnCut(uint64_t /*offset*/) {}
  // True once the visitor wants no more: reading ends before the next block (and succeeds).
  virtual bool Done() const { return false; }
};

// Where the capture's bytes come from.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Fills up to `length` bytes; returns how many (0 at the end).
  virtual size_t Read(uint8_t* into, size_t length) = 0;
};

class MemorySource : public CaptureSource {
 public:
  MemorySource(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}
  size_t Read(uint8_t* into, size_t length) override;

 private:
  const uint8_t* bytes_;
  size_t length_;
  size_t at_ = 0;
};

class FileSource : public CaptureSource {
 public:
  explicit FileSource(FILE* file) : file_(file) {}
  size_t Read(uint8_t* into, size_t length) override;

 private:
  FILE* file_;
};

// Reads the whole capture, or the whole blocks before a cut (see OnCut). False, with `error`
// saying what and where, on anything malformed or on packets of another dissector; the visitor has
// then seen what came before.
bool ReadCapture(CaptureSource& source, CaptureVisitor& visitor, std::string& error);

}  // namespace zel::replay
