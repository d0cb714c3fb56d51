// SPDX-License-Identifier: MIT
// The replies of the FIFO control channel that the reply FIFO cannot take yet. A FIFO holds what
// its reader has not read (64 KiB on Linux), and it fills by 4 KiB pages, so the count of unread
// bytes never tells whether one more reply fits: replies wait here instead, oldest first, and go
// out as the client reads. When a client falls more than kHeldReplyBytes behind, the oldest
// waiting replies are dropped whole, never the newest and never one already written in part: the
// client finds a gap in the replies it gets, never a reply cut short or out of order, and the
// reply to its "ping TOKEN" always comes, so it can resync whatever it missed.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace zel::sim {

// Replies held beyond what the FIFO holds: a flood of small commands from a client that does not
// read (tens of thousands of replies) stays within it, and memory stays bounded whatever arrives.
inline constexpr size_t kHeldReplyBytes = 1 << 20;

class PendingReplies {
 public:
  // Queues one reply line (with its line feed), dropping the oldest whole replies not yet begun
  // while more than kHeldReplyBytes wait.
  void Add(std::string reply);
  bool Empty() const { return replies_.empty(); }
  // The bytes of the oldest reply not yet written.
  std::string_view Unwritten() const;
  // Counts `length` bytes of Unwritten() as written.
  void Written(size_t length);
  // Bytes waiting, and replies dropped so far.
  size_t Bytes() const { return bytes_; }
  size_t Dropped() const { return dropped_; }

 private:
  std::deque<std::string> replies_;
  size_t frontWritten_ = 0;  // of replies_.front(), already in the FIFO
  size_t bytes_ = 0;         // waiting, less frontWritten_
  size_t dropped_ = 0;
};

}  // namespace zel::sim
