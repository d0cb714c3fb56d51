// SPDX-License-Identifier: MIT
// Turns the firmware's answer to one request into the bytes the board writes, as the scripted
// fault for that request says (see Fault in virtual_board.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "board_firmware.h"
#include "virtual_board.h"

namespace zel::sim {

struct ShapedAnswer {
  std::vector<uint8_t> bytes;            // noise, frame and trailing bytes; empty: write nothing
  std::chrono::milliseconds delay{0};    // how long after the request they are due
  std::chrono::microseconds byteGap{0};  // above 0: one byte per write, this far apart
};

// Bytes that stand in for line noise when a Noise fault brings none: no STX among them, so they
// cannot be taken for the start of a frame.
inline const std::vector<uint8_t> kDefaultNoise{0xFF, 0x00, 0x55, 0xAA, 0x03};
// The last byte of a BadEtx answer, and the extra data byte of a Malformed one.
inline constexpr uint8_t kFaultFiller = 0xEE;

ShapedAnswer ShapeAnswer(const Request& request, FirmwareAnswer answer, const Fault& fault);

}  // namespace zel::sim
