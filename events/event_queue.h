// SPDX-License-Identifier: MIT
// The monitor's bounded queue of events, and the overflow rule: an event that finds the queue
// full drops everything queued and leaves one overflow event in its place; later events queue
// after it, and no second overflow is queued while one waits unread at the head. Entries keep
// their texts as strings (a few dozen bytes for most boards), not as whole ZelEvents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ready_signal.h"
#include "zelport_events.h"

namespace zel::events {

inline constexpr size_t kQueueCapacity = ZEL_EVENTS_QUEUE_CAPACITY;
inline constexpr char kOverflowDetail[] = "overflow: enumerate again";

struct QueuedEvent {
  int32_t kind = 0;
  bool hasUsbIdentity = false;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int32_t interfaceNumber = -1;
  uint64_t timeNs = 0;
  std::string serialNumber;
  std::string location;
  std::string detail;
};

// Copies an entry into the caller's ZelEvent, texts cut to their arrays and NUL-terminated.
void CopyOut(const QueuedEvent& from, ZelEvent& to) noexcept;

class EventQueue {
 public:
  // The signal is readable exactly while the queue holds an event.
  explicit EventQueue(ReadySignal& ready, size_t capacity = kQueueCapacity);

  void Push(QueuedEvent event);
  // The kernel or the queue lost events: the overflow rule without a new event after it.
  void PushOverflow(uint64_t timeNs);
  // Takes the head into *event; false when empty.
  bool Pop(ZelEvent& event) noexcept;

 private:
  void Overflow(uint64_t timeNs);  // holds mutex_
  void Append(QueuedEvent&& event);

  ReadySignal& ready_;
  std::mutex mutex_;
  std::vector<QueuedEvent> ring_;  // sized once; head_ and size_ walk it
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace zel::events
