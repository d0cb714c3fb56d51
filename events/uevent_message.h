// SPDX-License-Identifier: MIT
// A kernel device event as the kernel sends it on its uevent netlink group:
// "ACTION@DEVPATH\0KEY=VALUE\0KEY=VALUE\0...". The text comes from outside the process, so it is
// read defensively: any byte pattern gives a result or nothing, never a read past its end. Views
// point into the message.
#pragma once

#include <optional>
#include <string_view>

namespace zel::events {

struct Uevent {
  std::string_view action;     // add, remove, change, move, bind, unbind...
  std::string_view devpath;    // below /sys, e.g. /devices/.../tty/ttyACM0
  std::string_view subsystem;  // SUBSYSTEM=
  std::string_view devtype;    // DEVTYPE=, e.g. usb_interface
};

// Messages longer than this are no kernel uevent (the kernel's own bound is 2048 bytes of keys).
inline constexpr size_t kLongestUevent = 8192;

// Empty when the header has no '@' with text on both sides, when a key repeats ACTION or
// DEVPATH with another value than the header's, or when SUBSYSTEM is missing. Entries without
// '=' are ignored.
std::optional<Uevent> ParseUevent(std::string_view message) noexcept;

// Whether the event can change the set of boards: a tty added, removed, changed or moved, or a
// USB interface unbound from or bound to its driver (a board's tty goes with its driver).
bool MayChangeBoards(const Uevent& event) noexcept;

}  // namespace zel::events
