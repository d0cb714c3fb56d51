// SPDX-License-Identifier: MIT
// Waiting for a monitor's next event through its descriptor, as a program would. The bound only
// ends a test whose event never comes; nothing is asserted about how soon one does.
#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>

#include "zelport_events.h"

namespace zel::test {

inline constexpr int kEventBoundMs = 20000;

template <class Next>
std::optional<ZelEvent> WaitForEvent(intptr_t descriptor, Next&& next, int boundMs = kEventBoundMs) {
  pollfd ready{static_cast<int>(descriptor), POLLIN, 0};
  if (poll(&ready, 1, boundMs) != 1) return std::nullopt;
  ZelEvent event{};
  if (!next(event)) return std::nullopt;
  return event;
}

// True when the descriptor is readable now: an event is queued.
inline bool Readable(intptr_t descriptor) {
  pollfd ready{static_cast<int>(descriptor), POLLIN, 0};
  return poll(&ready, 1, 0) == 1;
}

}  // namespace zel::test
