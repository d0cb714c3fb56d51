// SPDX-License-Identifier: MIT
// The events library's reader of kernel uevent messages under arbitrary bytes (any process can
// put bytes on a netlink socket's path, and the parser runs before the sender is of any help to
// a bug). Nothing may be read out of bounds; what it gives must lie inside the message and agree
// with the header.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "uevent_message.h"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto event = zel::events::ParseUevent(message);
  if (!event) return 0;
  if (event->action.empty() || event->devpath.empty()) std::abort();
  if (!Inside(event->action, message) || !Inside(event->devpath, message) ||
      !Inside(event->subsystem, message) || !Inside(event->devtype, message)) {
    std::abort();
  }
  // The header is ACTION@DEVPATH at the start of the message.
  if (event->action.data() != message.data() || event->action.data()[event->action.size()] != '@')
    std::abort();
  (void)zel::events::MayChangeBoards(*event);
  return 0;
}
