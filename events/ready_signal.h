// SPDX-License-Identifier: MIT
// What a caller waits on for events: on POSIX a descriptor readable exactly while events are
// queued (an eventfd on Linux), on Windows a manual-reset event signalled while they are. Raise
// and Lower are called under the queue's lock, so the state always follows the queue.
#pragma once

#include <cstdint>
#include <string>

namespace zel::events {

class ReadySignal {
 public:
  ReadySignal() = default;
  ReadySignal(const ReadySignal&) = delete;
  ReadySignal& operator=(const ReadySignal&) = delete;
  ~ReadySignal();

  // False with a reason when the platform gives no such object.
  bool Open(std::string& reason);
  void Raise() noexcept;  // readable / signalled
  void Lower() noexcept;  // not readable / not signalled
  // The descriptor or HANDLE, as ZelEventsDescriptor gives it; -1 before Open succeeded.
  intptr_t Descriptor() const noexcept { return handle_; }

 private:
  intptr_t handle_ = -1;
  bool raised_ = false;
};

}  // namespace zel::events
