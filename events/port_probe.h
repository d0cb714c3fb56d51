// SPDX-License-Identifier: MIT
// Whether a board's port opens now: opened and closed at once, without becoming the process's
// terminal and without waiting for a carrier. udev may still be setting a new node's owner and
// mode when the kernel's event arrives, so an arrival is announced only once this succeeds.
#pragma once

#include <optional>
#include <string>

namespace zel::events {

// Empty when the port opened; otherwise the system's reason ("Permission denied").
std::optional<std::string> ProbePort(const std::string& location);

}  // namespace zel::events
