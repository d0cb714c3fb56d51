// SPDX-License-Identifier: MIT
#include "pending_replies.h"

#include <iterator>
#include <utility>

namespace zel::sim {

void PendingReplies::Add(std::string reply) {
  bytes_ += reply.size();
  replies_.push_back(std::move(reply));
  // The front reply, once begun, must end: a cut one would glue the next onto its tail.
  while (bytes_ > kHeldReplyBytes && replies_.size() > 1) {
    const auto oldest = frontWritten_ > 0 ? std::next(replies_.begin()) : replies_.begin();
    if (oldest == std::prev(replies_.end())) break;
    bytes_ -= oldest->size();
    replies_.erase(oldest);
    ++dropped_;
  }
}

std::string_view PendingReplies::Unwritten() const {
  if (replies_.empty()) return {};
  return std::string_view(replies_.front()).substr(frontWritten_);
}

void PendingReplies::Written(size_t length) {
  bytes_ -= length;
  frontWritten_ += length;
  if (frontWritten_ == replies_.front().size()) {
    replies_.pop_front();
    frontWritten_ = 0;
  }
}

}  // namespace zel::sim
