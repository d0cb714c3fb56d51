// SPDX-License-Identifier: MIT
// The five exported functions of the events library.
#include "zelport_events.h"

extern "C" {

ZelEventMonitor* ZelEventsOpen(char* reason, size_t reasonSize) {
  if (reason != nullptr && reasonSize > 0) reason[0] = '\0';
  return nullptr;
}

intptr_t ZelEventsDescriptor(const ZelEventMonitor*) { return -1; }

int32_t ZelEventsNext(ZelEventMonitor*, ZelEvent*) { return -1; }

void ZelEventsClose(ZelEventMonitor*) {}

int32_t ZelEventsVersion(void) { return 0x100; }

}  // extern "C"
