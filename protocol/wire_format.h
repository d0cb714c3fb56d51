// SPDX-License-Identifier: MIT
// The board's wire format: frame bytes, command codes, sizes and the bounds the engine enforces.
// Every 16-bit field on the wire is big-endian; byte strings travel unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::wire {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;

// Command codes. The board echoes the request's code in its answer.
inline constexpr uint8_t READ_WORD = 0x01;
inline constexpr uint8_t WRITE_WORD = 0x11;
inline constexpr uint8_t READ_PROTECT = 0x02;
inline constexpr uint8_t WRITE_PROTECT = 0x12;
inline constexpr uint8_t READ_DATA = 0x21;
inline constexpr uint8_t WRITE_DATA = 0x22;
inline constexpr uint8_t SNAPSHOT = 0xA0;
inline constexpr uint8_t START_AUTO = 0xB0;
inline constexpr uint8_t STOP_AUTO = 0xC0;
inline constexpr uint8_t GET_VERSION = 0xF0;

// Request: STX, command, sequence (2), payload length (2), payload, ETX.
inline constexpr size_t kRequestOverhead = 7;
inline constexpr size_t kRequestHeaderSize = 6;
// Response: STX, command, sequence (2), device status, body length (2), body, ETX.
inline constexpr size_t kResponseOverhead = 8;
inline constexpr size_t kResponseHeaderSize = 7;

// Result code of a successful answer (first body byte).
inline constexpr uint8_t kResultOk = 1;
// Device status bit that is set while the board's auto transfer runs.
inline constexpr uint8_t kStatusAutoTransfer = 0x01;

// Answer data lengths when the result code is 1.
inline constexpr size_t kWordDataLength = 2;
inline constexpr size_t kProtectEntrySize = 8;
inline constexpr size_t kVersionDataLength = 3;

// Snapshot layout: GM then MFR.
inline constexpr size_t kSnapshotSize = 520;
inline constexpr size_t kVariantSnapshotSize = 384;
inline constexpr size_t kGmOffset = 0;
inline constexpr size_t kGmSize = 512;
inline constexpr size_t kMfrOffset = 512;
inline constexpr size_t kMfrSize = 8;

// Bounds the engine enforces before anything is sent.
inline constexpr uint32_t kHighestAddress = 0x3F03;  // address (+ byte count) may not exceed this
inline constexpr size_t kMaxBlockBytes = 768;
inline constexpr size_t kProtectEntries = 64;
inline constexpr uint16_t kMinInterval = 8;
inline constexpr uint16_t kMaxInterval = 800;

// Device addresses the exported interface uses.
inline constexpr uint32_t kMemorySize = 0x2400;       // the chip's 9216 bytes
inline constexpr uint32_t kResetAddress = 0x3F00;     // writing 1 resets the chip
inline constexpr uint32_t kIdentityAddress = 0x3F02;  // board id in the low two bits
inline constexpr uint32_t kRecoveryAddress = 0x0504;  // the recovery exchange writes 0 here

inline uint16_t LoadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void StoreBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace zel::wire
