// SPDX-License-Identifier: MIT
#include "uevent_message.h"

namespace zel::events {
namespace {

// The value of "KEY=VALUE" for the given key, or nothing when the entry is another key's.
std::optional<std::string_view> ValueOf(std::string_view entry, std::string_view key) noexcept {
  // The size test comes first, so entry[key.size()] stays in range. Requiring '=' right after the
  // key keeps a longer key out: "DEVPATH_OLD=/x" is no match for DEVPATH.
  if (entry.size() <= key.size() || entry.substr(0, key.size()) != key || entry[key.size()] != '=') {
    return std::nullopt;
  }
  return entry.substr(key.size() + 1);
}

}  // namespace

std::optional<Uevent> ParseUevent(std::string_view message) noexcept {
  if (message.size() > kLongestUevent) return std::nullopt;
  const size_t headerEnd = message.find('\0');
  // With no NUL, headerEnd is npos and the header is the whole message; no entries follow, so the
  // missing SUBSYSTEM refuses it at the end.
  const std::string_view header = message.substr(0, headerEnd);
  const size_t at = header.find('@');
  // In "add@/devices/x" at is 3, giving "add" and "/devices/x"; "@/x" and "add@" are refused.
  if (at == std::string_view::npos || at == 0 || at + 1 == header.size()) return std::nullopt;
  Uevent event{header.substr(0, at), header.substr(at + 1), {}, {}};
  bool hasSubsystem = false;
  std::string_view rest =
      headerEnd == std::string_view::npos ? std::string_view() : message.substr(headerEnd + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    // Each turn drops at least one byte, so the loop ends even on a run of NULs, and a last entry
    // without its NUL is still read.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (const auto action = ValueOf(entry, "ACTION")) {
      if (*action != event.action) return std::nullopt;
    } else if (const auto devpath = ValueOf(entry, "DEVPATH")) {
      if (*devpath != event.devpath) return std::nullopt;
    } else if (const auto subsystem = ValueOf(entry, "SUBSYSTEM")) {
      event.subsystem = *subsystem;
      // A flag, because an empty "SUBSYSTEM=" counts as present; when the key repeats, the last
      // value stands.
      hasSubsystem = true;
    } else if (const auto devtype = ValueOf(entry, "DEVTYPE")) {
      event.devtype = *devtype;
    }
  }
  if (!hasSubsystem) return std::nullopt;
  return event;
}

bool MayChangeBoards(const Uevent& event) noexcept {
  if (event.subsystem == "tty") {
    return event.action == "add" || event.action == "remove" || event.action == "change" ||
           event.action == "move";
  }
  if (event.subsystem == "usb" && event.devtype == "usb_interface") {
    return event.action == "bind" || event.action == "unbind" || event.action == "remove";
  }
  return false;
}

}  // namespace zel::events
