// SPDX-License-Identifier: MIT
#include "frame_codec.h"

#include <algorithm>

#include "wire_format.h"

namespace zel::sim {

// Builds response frames and finds request frames in a received byte stream. RequestParser keeps
// unfinished bytes in pending_ between calls; Feed scans them from each STX and removes what it
// has settled in one erase at the end. After Feed, pending_ is therefore empty or starts with an
// STX, which HasPartialFrame and AbandonPartialFrame rely on.
std::vector<uint8_t> EncodeResponse(uint8_t command, uint16_t sequence, uint8_t deviceStatus,
                                    const std::vector<uint8_t>& body) {
  // Sized once: header, body, ETX.
  std::vector<uint8_t> frame(wire::kResponseHeaderSize + body.size() + 1);
  frame[0] = wire::kStx;
  frame[1] = command;
  wire::StoreBigEndian16(&frame[2], sequence);
  frame[4] = deviceStatus;
  wire::StoreBigEndian16(&frame[5], static_cast<uint16_t>(body.size()));
  std::copy(body.begin(), body.end(), frame.begin() + wire::kResponseHeaderSize);
  frame.back() = wire::kEtx;
  return frame;
}

void RequestParser::Feed(const uint8_t* bytes, size_t length, std::vector<Request>& requests) {
  if (length > 0) pending_.insert(pending_.end(), bytes, bytes + length);
  size_t start = 0;
  for (;;) {
    const auto stx =
        std::find(pending_.begin() + static_cast<std::ptrdiff_t>(start), pending_.end(), wire::kStx);
    start = static_cast<size_t>(stx - pending_.begin());
    if (pending_.size() - start < wire::kRequestHeaderSize) break;
    const uint8_t* frame = pending_.data() + start;
    const size_t payloadLength = wire::LoadBigEndian16(frame + 4);
    if (payloadLength > kMaxPayload) {
      ++start;
      continue;
    }
    const size_t frameLength = payloadLength + wire::kRequestOverhead;
    // The frame is incomplete, so it stays for the next call. A payload of 4 bytes needs 11 in
    // all: 6 of header, 4 of payload and the ETX.
    if (pending_.size() - start < frameLength) break;
    if (frame[frameLength - 1] != wire::kEtx) {
      // Steps over the STX alone, since a real request may begin inside the bytes just rejected.
      ++start;
      continue;
    }
    requests.push_back(
        Request{frame[1],
                wire::LoadBigEndian16(frame + 2),
                {frame + wire::kRequestHeaderSize, frame + wire::kRequestHeaderSize + payloadLength}});
    start += frameLength;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

void RequestParser::AbandonPartialFrame(std::vector<Request>& requests) {
  if (pending_.empty()) return;
  // Removing the leading STX makes the rescan start at the next one; without it Feed would stop at
  // the same frame again.
  pending_.erase(pending_.begin());
  Feed(nullptr, 0, requests);
}

}  // namespace zel::sim
