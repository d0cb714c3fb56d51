// SPDX-License-Identifier: MIT
#include "last_error.h"

#include <atomic>

#include "error_mode.h"
#include "zelport.h"

namespace zel::api {
namespace {

// Not a code: the thread has made no call yet.
constexpr uint32_t kNoCallYet = UINT32_MAX;

// The process's last code; atomic so that calls on different handles from different threads do
// not race on it (the last store wins).
constinit std::atomic<uint32_t> lastError{ZEL_ERR_NOT_CALLED};
// The calling thread's last code. Both are stored on every call whatever the mode, so a store
// costs the same in both and never asks which mode is on; only the read does.
constinit thread_local uint32_t threadLastError = kNoCallYet;

// Read once, at the first ZelGetLastError of the process.
bool CodesPerThread() noexcept {
  static const bool perThread = ReadErrorMode() == ErrorMode::kPerThread;
  return perThread;
}

}  // namespace

void StoreLastError(uint32_t code) noexcept {
  threadLastError = code;
  lastError.store(code, std::memory_order_relaxed);
}

uint32_t LoadLastError() noexcept {
  if (CodesPerThread() && threadLastError != kNoCallYet) return threadLastError;
  return lastError.load(std::memory_order_relaxed);
}

void ResetLastErrorOnLoad() noexcept { lastError.store(ZEL_ERR_NOT_CALLED, std::memory_order_relaxed); }

int32_t Report(uint32_t code) noexcept {
  StoreLastError(code);
  return code == ZEL_OK ? 1 : 0;
}

}  // namespace zel::api
