// SPDX-License-Identifier: MIT
#include "last_error.h"

#include <atomic>

#include "zelport.h"

namespace zel::api {
namespace {

// One value for the whole process, as callers expect; atomic so that calls on different
// handles from different threads do not race on it (the last store wins).
constinit std::atomic<uint32_t> lastError{ZEL_ERR_NOT_CALLED};

}  // namespace

void StoreLastError(uint32_t code) noexcept { lastError.store(code, std::memory_order_relaxed); }

uint32_t LoadLastError() noexcept { return lastError.load(std::memory_order_relaxed); }

int32_t Report(uint32_t code) noexcept {
  StoreLastError(code);
  return code == ZEL_OK ? 1 : 0;
}

}  // namespace zel::api
