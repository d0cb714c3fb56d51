// SPDX-License-Identifier: MIT
// The trace hook: DisConnect and destruction report how their wait for the reader thread ended.
// It does nothing unless a test installs a hook of its own.
#pragma once

#include <cstdint>

namespace zel {

using TraceHook = void (*)(const char* label, uint32_t waitResult);

// Passes label and wait result to the installed hook.
void TraceWait(const char* label, uint32_t waitResult);
// Installs a hook; nullptr restores the one that does nothing.
void SetTraceHook(TraceHook hook);

}  // namespace zel
