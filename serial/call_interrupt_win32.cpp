// SPDX-License-Identifier: MIT
// Windows: no descriptor is watched, so no wait is ended early (call_interrupt.h).
#include "call_interrupt.h"

namespace zel {

void WatchInterruptsFromEnvironment() noexcept {}
void WatchInterrupts(int /*descriptor*/) noexcept {}

InterruptibleWait::InterruptibleWait(void (*wakeUp)(void*), void* wakeContext) noexcept
    : wake(wakeUp), context(wakeContext) {}
InterruptibleWait::~InterruptibleWait() = default;
bool InterruptibleWait::Interrupted() const noexcept { return false; }

}  // namespace zel
