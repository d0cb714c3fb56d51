// SPDX-License-Identifier: MIT
// The chip's memory: words, bytes and blocks, and the chip reset.
#include "memory_access.h"

#include <cstring>

#include "exchange.h"
#include "handle_checks.h"
#include "last_error.h"
#include "wire_format.h"
#include "zelport.h"

namespace zel::api {
namespace {

// Turns memory calls into exchanges with the board. The exported functions share one pattern: take
// a use of the handle, check it, then run each further step only while the code is still ZEL_OK,
// so the first failure is the one Report stores. Word, byte and reset calls go through ReadWordOn
// and WriteWordOn, which check the address themselves. Block calls check theirs with IsValidBlock
// and run the exchange directly.
constexpr uint16_t kMaxBlockWords = wire::kMaxBlockBytes / 2;

bool IsMemoryWord(uint32_t address) { return address < wire::kMemorySize && address % 2 == 0; }

// The bounds of a block of count words at address, and its buffer.
bool IsValidBlock(uint16_t address, uint16_t count, const void* buffer) {
  // A block may start in range and still run past the end, so the end is checked too. It is
  // computed in 32 bits: 0xFFFE with 2 words ends at 0x10002, which 16 bits would wrap to 2.
  return address < wire::kMemorySize && address % 2 == 0 && count >= 1 && count <= kMaxBlockWords &&
         uint32_t{address} + 2u * count <= wire::kMemorySize && buffer != nullptr;
}

constexpr uint32_t WordAddressOf(uint32_t byteAddress) { return byteAddress & ~uint32_t{1}; }

}  // namespace

uint32_t ReadWordOn(NFSSER& connection, uint32_t address, uint16_t* destination) noexcept {
  // The identity address skips the memory checks and may come with a null destination; any other
  // address needs both. The test uses the full 32-bit address, because after the cast below
  // 0x10004 would look like 4.
  if (address != wire::kIdentityAddress && !(IsMemoryWord(address) && destination != nullptr)) {
    return ZEL_ERR_INVALID_ARG;
  }
  return RunExchange(connection, {wire::READ_WORD, wire::kWordDataLength, wire::kWordDataLength}, destination,
                     destination != nullptr ? sizeof(*destination) : 0,
                     [address](FrameProtocol* fp) { return ReadWord(fp, static_cast<uint16_t>(address)); });
}

uint32_t WriteWordOn(NFSSER& connection, uint32_t address, uint16_t value) noexcept {
  // The reset address is accepted beside the memory words, which lets ZelResetVLK share this path;
  // ZelWriteWord can reach it as well.
  if (address != wire::kResetAddress && !IsMemoryWord(address)) return ZEL_ERR_INVALID_ARG;
  return RunExchange(connection, {wire::WRITE_WORD, 0, 0}, nullptr, 0, [address, value](FrameProtocol* fp) {
    return WriteWord(fp, static_cast<uint16_t>(address), value);
  });
}

}  // namespace zel::api

using namespace zel;
using namespace zel::api;

extern "C" {

int32_t ZelReadWord(ZelHandle handle, uint32_t address, uint16_t* destination) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  if (code == ZEL_OK) code = ReadWordOn(*connection, address, destination);
  return Report(code);
}

int32_t ZelWriteWord(ZelHandle handle, uint32_t address, uint16_t value) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  if (code == ZEL_OK) code = WriteWordOn(*connection, address, value);
  return Report(code);
}

int32_t ZelResetVLK(ZelHandle handle) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  // The reset is a word write of 1, so its answer is judged like that of any other write.
  if (code == ZEL_OK) code = WriteWordOn(*connection, wire::kResetAddress, 1);
  return Report(code);
}

int32_t ZelReadByte(ZelHandle handle, uint32_t address, uint8_t* destination) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  // ReadWordOn is given the local word and cannot notice a null destination, so it is refused
  // here, before anything is sent.
  if (code == ZEL_OK && destination == nullptr) code = ZEL_ERR_INVALID_ARG;
  uint16_t word = 0;
  if (code == ZEL_OK) code = ReadWordOn(*connection, WordAddressOf(address), &word);
  // The byte at the even address is the word's low half.
  if (code == ZEL_OK) *destination = static_cast<uint8_t>(address % 2 != 0 ? word >> 8 : word);
  return Report(code);
}

int32_t ZelWriteByte(ZelHandle handle, uint32_t address, uint8_t value) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  const uint32_t wordAddress = WordAddressOf(address);
  uint16_t word = 0;
  // The board is written in whole words, so the other half must be read first. If that read fails,
  // nothing is written.
  if (code == ZEL_OK) code = ReadWordOn(*connection, wordAddress, &word);
  if (code == ZEL_OK) {
    // Example: with word 0x1234 and value 0xAB, an odd address gives 0xAB34 and an even one
    // 0x12AB.
    const uint16_t merged = address % 2 != 0 ? static_cast<uint16_t>((word & 0x00FFu) | (value << 8))
                                             : static_cast<uint16_t>((word & 0xFF00u) | value);
    code = WriteWordOn(*connection, wordAddress, merged);
  }
  return Report(code);
}

int32_t ZelReadData(ZelHandle handle, uint16_t address, uint16_t count, void* destination) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  if (code == ZEL_OK && !IsValidBlock(address, count, destination)) code = ZEL_ERR_INVALID_ARG;
  if (code == ZEL_OK) {
    const size_t byteCount = 2u * count;
    // The engine copies no more than the registered size, so a longer answer cannot write past
    // the caller's block; any length the board may send (1 to 768) is accepted.
    code = RunExchange(*connection, {wire::READ_DATA, 1, wire::kMaxBlockBytes}, destination, byteCount,
                       [address, byteCount](FrameProtocol* fp) { return ReadData(fp, address, byteCount); });
  }
  return Report(code);
}

int32_t ZelWriteData(ZelHandle handle, uint16_t address, uint16_t count, const void* source) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  if (code == ZEL_OK && !IsValidBlock(address, count, source)) code = ZEL_ERR_INVALID_ARG;
  if (code == ZEL_OK) {
    // A block of the call's own: the engine turns its header big-endian in place.
    WriteBlock block;
    block.address = address;
    // No bits are lost in the cast: IsValidBlock caps count at 384 words, which is 768 bytes.
    block.byteCount = static_cast<uint16_t>(2u * count);
    std::memcpy(block.data, source, block.byteCount);
    // Capturing the block by reference works because RunExchange calls the lambda before it
    // returns, while the block is in scope.
    code = RunExchange(*connection, {wire::WRITE_DATA, 0, 0}, nullptr, 0,
                       [&block](FrameProtocol* fp) { return WriteData(fp, &block); });
  }
  return Report(code);
}

}  // extern "C"
