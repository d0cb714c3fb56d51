// SPDX-License-Identifier: MIT
#include <errno.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <system_error>

#include "ready_signal.h"

namespace zel::events {

ReadySignal::~ReadySignal() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool ReadySignal::Open(std::string& reason) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    reason = "cannot make the event descriptor: " + std::generic_category().message(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

// The counter is 1 while raised and 0 while lowered, so the descriptor is readable exactly then.
void ReadySignal::Raise() noexcept {
  if (raised_) return;
  const uint64_t one = 1;
  if (write(static_cast<int>(handle_), &one, sizeof one) == sizeof one) raised_ = true;
}

void ReadySignal::Lower() noexcept {
  if (!raised_) return;
  uint64_t value = 0;
  if (read(static_cast<int>(handle_), &value, sizeof value) == sizeof value) raised_ = false;
}

}  // namespace zel::events
