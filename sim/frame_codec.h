// SPDX-License-Identifier: MIT
// The board's side of the wire format: request frames in, response frames out.
//
// A request is STX, command, sequence (2), payload length (2), payload, ETX. A response (and a
// SNAPSHOT frame) is STX, command, sequence (2), device status, body length (2), body, ETX.
// 16-bit fields are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "virtual_board.h"

namespace zel::sim {

std::vector<uint8_t> EncodeResponse(uint8_t command, uint16_t sequence, uint8_t deviceStatus,
                                    const std::vector<uint8_t>& body);

// Assembles request frames from the bytes the board receives. A frame ends where its length
// field says (payloads may hold STX and ETX bytes); bytes before an STX are skipped.
class RequestParser {
 public:
  // The longest payload any request carries: WRITE_DATA's address, count and 768 bytes. A longer
  // length field cannot start a request, so its STX is taken for noise.
  static constexpr size_t kMaxPayload = 4 + wire::kMaxBlockBytes;

  // Takes received bytes and appends every request they complete to `requests`. A frame whose
  // last byte is not ETX is dropped, and the search for the next STX resumes after its STX.
  void Feed(const uint8_t* bytes, size_t length, std::vector<Request>& requests);
  // Forgets a partly received frame (the sender went away).
  void Reset() { pending_.clear(); }
  // True while the start of a frame waits for the rest of it.
  bool HasPartialFrame() const { return !pending_.empty(); }
  // Takes the STX of a frame whose rest never came for noise and looks for requests after it,
  // as a board gives up on a frame that stalls halfway.
  void AbandonPartialFrame(std::vector<Request>& requests);

 private:
  std::vector<uint8_t> pending_;
};

}  // namespace zel::sim
