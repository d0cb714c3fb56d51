// SPDX-License-Identifier: MIT
#include "event_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zel::events {
namespace {

// Carries events from the pushing thread to the popping caller through a fixed ring under one
// mutex. Push and PushOverflow take the lock, and Overflow and Append rely on it being held. The
// ready signal is raised after an append and lowered when Pop takes the last entry.
template <size_t N>
void CopyText(const std::string& from, char (&to)[N]) noexcept {
  // N - 1 leaves room for the terminator: ten characters going into char[8] keep seven.
  const size_t length = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), length);
  to[length] = '\0';
}

}  // namespace

void CopyOut(const QueuedEvent& from, ZelEvent& to) noexcept {
  to.kind = from.kind;
  to.hasUsbIdentity = from.hasUsbIdentity ? 1 : 0;
  to.vendorId = from.vendorId;
  to.productId = from.productId;
  to.interfaceNumber = from.interfaceNumber;
  to.timeNs = from.timeNs;
  CopyText(from.serialNumber, to.serialNumber);
  CopyText(from.location, to.location);
  CopyText(from.detail, to.detail);
}

EventQueue::EventQueue(ReadySignal& ready, size_t capacity) : ready_(ready), ring_(capacity) {}

void EventQueue::Append(QueuedEvent&& event) {
  // Needs a free slot; with capacity 4, head_ 3 and size_ 2 the event lands in slot 1.
  ring_[(head_ + size_) % ring_.size()] = std::move(event);
  ++size_;
}

void EventQueue::Overflow(uint64_t timeNs) {
  // An overflow still unread at the head already tells the reader to enumerate again: what
  // queued after it is dropped, and it stays the one overflow.
  const bool overflowAtHead = size_ > 0 && ring_[head_].kind == ZEL_EVENT_OVERFLOW;
  QueuedEvent overflow;
  // Moved out before the loop clears its slot, so the waiting overflow keeps its first time.
  if (overflowAtHead) overflow = std::move(ring_[head_]);
  for (size_t i = 0; i < size_; ++i) ring_[(head_ + i) % ring_.size()] = QueuedEvent{};
  head_ = 0;
  size_ = 0;
  if (!overflowAtHead) {
    overflow.kind = ZEL_EVENT_OVERFLOW;
    overflow.timeNs = timeNs;
    overflow.detail = kOverflowDetail;
  }
  Append(std::move(overflow));
}

void EventQueue::Push(QueuedEvent event) {
  std::lock_guard lock(mutex_);
  // Overflow leaves one entry, so the append after it fits only when the capacity is at least 2.
  if (size_ == ring_.size()) Overflow(event.timeNs);
  Append(std::move(event));
  ready_.Raise();
}

void EventQueue::PushOverflow(uint64_t timeNs) {
  std::lock_guard lock(mutex_);
  Overflow(timeNs);
  ready_.Raise();
}

bool EventQueue::Pop(ZelEvent& event) noexcept {
  std::lock_guard lock(mutex_);
  if (size_ == 0) return false;
  QueuedEvent& head = ring_[head_];
  CopyOut(head, event);
  head = QueuedEvent{};
  head_ = (head_ + 1) % ring_.size();
  if (--size_ == 0) ready_.Lower();
  return true;
}

}  // namespace zel::events
