// SPDX-License-Identifier: MIT
// The ready signal on Windows: a manual-reset event, signalled while events are queued, so that
// WaitForSingleObject and WaitForMultipleObjects on it return at once exactly then and waiting
// never consumes the signal.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ready_signal.h"

namespace zel::events {
namespace {

HANDLE HandleOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

ReadySignal::~ReadySignal() {
  if (handle_ != -1) CloseHandle(HandleOf(handle_));
}

bool ReadySignal::Open(std::string& reason) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    reason = "cannot make the event object: Windows error " + std::to_string(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(event);
  return true;
}

void ReadySignal::Raise() noexcept {
  if (raised_) return;
  if (SetEvent(HandleOf(handle_))) raised_ = true;
}

void ReadySignal::Lower() noexcept {
  if (!raised_) return;
  if (ResetEvent(HandleOf(handle_))) raised_ = false;
}

}  // namespace zel::events
