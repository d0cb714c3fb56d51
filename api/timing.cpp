// SPDX-License-Identifier: MIT
// The two setters of a connection's timing settings. Both return 1 in every case and report a
// refusal only through LastError; success leaves LastError as it was.
#include <atomic>

#include "handle_checks.h"
#include "last_error.h"
#include "zelport.h"

using namespace zel;
using namespace zel::api;

namespace {

constexpr uint32_t kMaxWaitTimeMs = 100;
constexpr uint32_t kMaxWaitCount = 5000;

}  // namespace

extern "C" {

int32_t ZelSetWaitTimeMs_WaitCount(ZelHandle handle, uint32_t waitTimeMs, uint32_t waitCount) {
  // No link test: the settings may change on a link-lost connection too.
  const HandleUse connection(handle);
  if (!connection || waitTimeMs > kMaxWaitTimeMs || waitCount > kMaxWaitCount) {
    StoreLastError(ZEL_ERR_INVALID_ARG);
    return 1;
  }
  // The reader thread takes each value at its next pause; no ordering between the two is needed.
  connection->WaitTimeMs.store(waitTimeMs, std::memory_order_relaxed);
  connection->WaitCount.store(waitCount, std::memory_order_relaxed);
  return 1;
}

int32_t ZelSetTimeOutMs(ZelHandle handle, uint16_t milliseconds) {
  const HandleUse connection(handle);
  if (!connection) {
    StoreLastError(ZEL_ERR_INVALID_ARG);
    return 1;
  }
  connection->TimeOutMs = milliseconds;
  return 1;
}

}  // extern "C"
