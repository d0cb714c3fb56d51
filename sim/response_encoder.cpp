#include "response_encoder.h"

#include "wire_format.h"

namespace zel::sim {

std::vector<uint8_t> EncodeResponse(uint8_t command, uint16_t sequence, uint8_t deviceStatus,
                                    const std::vector<uint8_t>& body) {
  std::vector<uint8_t> frame(wire::kResponseHeaderSize);
  frame[0] = wire::kStx;
  frame[1] = command;
  wire::StoreBigEndian16(&frame[2], sequence);
  frame[4] = deviceStatus;
  wire::StoreBigEndian16(&frame[5], static_cast<uint16_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(wire::kEtx);
  return frame;
}

}  // namespace zel::sim
