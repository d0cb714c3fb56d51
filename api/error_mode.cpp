// SPDX-License-Identifier: MIT
#include "error_mode.h"

#include <cstring>

namespace zel::api {

// Compares the whole value with regard to case, so "Thread" still selects the process-wide code.
ErrorMode ErrorModeOf(const char* value) noexcept {
  return value != nullptr && std::strcmp(value, "thread") == 0 ? ErrorMode::kPerThread : ErrorMode::kProcess;
}

}  // namespace zel::api
