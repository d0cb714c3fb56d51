// SPDX-License-Identifier: MIT
#include "output_schedule.h"

#include <algorithm>

namespace zel::sim {

// Holds output until it is due and hands it out one item at a time. Writable moves the next due
// item from queue_ to active_ and returns a view into it; the caller writes, then reports the
// count to Consumed before asking again. NextDue tells how long to sleep in between.
void OutputSchedule::Add(Clock::time_point due, Item item) {
  // A multimap keeps items with equal keys in the order they were inserted.
  queue_.emplace(due, std::move(item));
}

std::span<const uint8_t> OutputSchedule::Writable(Clock::time_point now) {
  while (!active_ && !queue_.empty() && queue_.begin()->first <= now) {
    active_ = Active{std::move(queue_.begin()->second), 0, now};
    queue_.erase(queue_.begin());
    // An empty item has nothing to write and would never be consumed, so it is dropped and the
    // loop tries the next.
    if (active_->item.bytes.empty()) active_.reset();
  }
  if (!active_) return {};
  const auto& bytes = active_->item.bytes;
  if (active_->item.byteGap.count() > 0) {
    if (active_->nextByteAt > now) return {};
    return {bytes.data() + active_->offset, 1};
  }
  return {bytes.data() + active_->offset, bytes.size() - active_->offset};
}

void OutputSchedule::Consumed(size_t count, Clock::time_point now) {
  if (!active_) return;
  active_->offset += count;
  active_->nextByteAt = now + active_->item.byteGap;
  if (active_->offset >= active_->item.bytes.size()) active_.reset();
}

std::optional<OutputSchedule::Clock::time_point> OutputSchedule::NextDue() const {
  // For an item without a gap this time has already passed, so the caller does not sleep on
  // unfinished output.
  if (active_) return active_->nextByteAt;
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first;
}

bool OutputSchedule::HoldsSnapshot() const {
  if (active_ && active_->item.snapshot) return true;
  return std::any_of(queue_.begin(), queue_.end(), [](const auto& entry) { return entry.second.snapshot; });
}

void OutputSchedule::DropDue(Clock::time_point now) {
  active_.reset();
  // upper_bound makes the range include items due exactly at now.
  queue_.erase(queue_.begin(), queue_.upper_bound(now));
}

void OutputSchedule::DropWaitingSnapshots() {
  std::erase_if(queue_, [](const auto& entry) { return entry.second.snapshot; });
}

void OutputSchedule::Clear() {
  active_.reset();
  queue_.clear();
}

}  // namespace zel::sim
