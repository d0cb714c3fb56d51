// Builds the board's response frames: STX, command, sequence (2), device status, body length (2),
// body, ETX; 16-bit fields big-endian. SNAPSHOT frames have the same layout.
#pragma once

#include <cstdint>
#include <vector>

namespace zel::sim {

std::vector<uint8_t> EncodeResponse(uint8_t command, uint16_t sequence, uint8_t deviceStatus,
                                    const std::vector<uint8_t>& body);

}  // namespace zel::sim
