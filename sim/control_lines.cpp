// SPDX-License-Identifier: MIT
#include "control_lines.h"

#include <cstring>

namespace zel::sim {

// Cuts a byte stream into lines however the reads divide it. An unfinished line waits in pending_
// for the next call, and skipping_ carries a refusal over until the line feed arrives.
void ControlLineSplitter::Feed(const char* bytes, size_t length, std::vector<ControlLine>& lines) {
  while (length > 0) {
    const auto* newline = static_cast<const char*>(std::memchr(bytes, '\n', length));
    const size_t piece = newline != nullptr ? static_cast<size_t>(newline - bytes) : length;
    if (!skipping_) {
      // A line of exactly 4096 bytes passes and the 4097th byte refuses it.
      if (pending_.size() + piece > kLongestControlLine) {
        // Refused as soon as it is known to be too long, not when (if ever) its line feed comes.
        lines.push_back({{}, true});
        pending_.clear();
        skipping_ = true;
      } else {
        pending_.append(bytes, piece);
      }
    }
    if (newline == nullptr) return;
    if (!skipping_) lines.push_back({std::move(pending_), false});
    pending_.clear();
    skipping_ = false;
    bytes += piece + 1;
    length -= piece + 1;
  }
}

void ControlLineSplitter::Reset() {
  pending_.clear();
  skipping_ = false;
}

std::string Quoted(std::string_view text) {
  const bool cut = text.size() > kQuotedBytes;
  if (cut) text = text.substr(0, kQuotedBytes);
  std::string quoted = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only control bytes are replaced; bytes from 0x80 up pass through, though a cut at 40 bytes
    // can split a multi-byte character.
    quoted += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  quoted += cut ? "...'" : "'";
  return quoted;
}

}  // namespace zel::sim
