// SPDX-License-Identifier: MIT
#include "trace_hook.h"

#include <atomic>

namespace zel {
namespace {

void IgnoreTrace(const char*, uint32_t) {}

// Starts at the no-op, and SetTraceHook swaps null for it, so TraceWait can call whatever pointer
// it loads without a null test.
std::atomic<TraceHook> installedHook{&IgnoreTrace};

}  // namespace

void TraceWait(const char* label, uint32_t waitResult) {
  installedHook.load(std::memory_order_acquire)(label, waitResult);
}

void SetTraceHook(TraceHook hook) {
  installedHook.store(hook != nullptr ? hook : &IgnoreTrace, std::memory_order_release);
}

}  // namespace zel
