/*
 * Lays one response out in a single buffer, at fixed offsets up to the body, and returns it by
 * value.
 */
#include "response_encoder.h"

#include <algorithm>

#include "wire_format.h"

namespace zel::sim {

std::vector<uint8_t> EncodeResponse(uint8_t command, uint16_t sequence, uint8_t deviceStatus,
                                    const std::vector<uint8_t>& body) {
  // Sized once: header, body, ETX.
  std::vector<uint8_t> frame(wire::kResponseHeaderSize + body.size() + 1);
  frame[0] = wire::kStx;
  frame[1] = command;
  wire::StoreBigEndian16(&frame[2], sequence);
  frame[4] = deviceStatus;
  // Counts the body alone: 3 bytes store 00 03; the field holds at most 65535.
  wire::StoreBigEndian16(&frame[5], static_cast<uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), frame.begin() + wire::kResponseHeaderSize);
  frame.back() = wire::kEtx;
  return frame;
}

}  // namespace zel::sim
