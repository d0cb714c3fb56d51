// SPDX-License-Identifier: MIT
// Cutting what a control client sends into command lines, for both carriers (control_channel_posix.cpp,
// control_port.cpp). A line has a bound: a client that sends more without a line feed (a script
// gone wrong, or bytes that are no commands at all) gets one short error for that line, and the
// rest of it up to its line feed is skipped, so the channel's memory and time stay flat whatever
// arrives. Every byte is looked at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel::sim {

// The longest command line taken, without its line feed: far above any real command (the
// longest, a fault with late answers and noise, stays within a few hundred bytes).
inline constexpr size_t kLongestControlLine = 4096;
// How much of a client's word an error reply repeats.
inline constexpr size_t kQuotedBytes = 40;

struct ControlLine {
  std::string text;      // without the line feed; empty when tooLong
  bool tooLong = false;  // passed kLongestControlLine: the reply is an error, the rest is skipped
};

class ControlLineSplitter {
 public:
  // Takes the next bytes from the client and appends each line they complete to `lines`.
  void Feed(const char* bytes, size_t length, std::vector<ControlLine>& lines);
  // Forgets a partial line (a new client).
  void Reset();

 private:
  std::string pending_;
  bool skipping_ = false;  // inside a line already refused as too long
};

// `text` as an error reply repeats it: at most kQuotedBytes, in quotes, with bytes that could
// break the reply line shown as '?', and "..." when it was cut.
std::string Quoted(std::string_view text);

}  // namespace zel::sim
