// SPDX-License-Identifier: MIT
/* zelport_events.dll as a program made with Microsoft's tools uses it: compiled for the MSVC
 * target and linked by lld-link against lib/zelport_events.lib from the package, without a C
 * runtime, like msvc_link_check.c. Run with ZELPORT_SCAN=0 and one network location in
 * ZELPORT_DEVICES, so the monitor's first event is that location's arrival. */
#include <zelport_events.h>

#include "msvc_check_output.h"

__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);

#define WAIT_OBJECT_0 0UL

static int SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

/* 4.5 KiB: as a local it would need the C runtime's stack probe, which this program lacks. */
static ZelEvent event;

void mainCRTStartup(void) {
  char reason[256];
  ZelEventMonitor* monitor;
  Check(ZelEventsVersion() == 0x100, "ZelEventsVersion is 0x100");
  monitor = ZelEventsOpen(reason, sizeof reason);
  Check(monitor != 0, "ZelEventsOpen opens a monitor");
  if (monitor == 0) {
    Print(reason);
    Print("\r\n");
  } else {
    void* ready = (void*)ZelEventsDescriptor(monitor);
    /* The first event is queued before ZelEventsOpen returns. */
    Check(WaitForSingleObject(ready, 0) == WAIT_OBJECT_0,
          "the descriptor is signalled while an event is queued");
    Check(ZelEventsNext(monitor, &event) == 1 && event.kind == ZEL_EVENT_ARRIVED &&
              SameText(event.location, "socket://127.0.0.1:9"),
          "the first event is the listed location's arrival");
    Check(ZelEventsNext(monitor, &event) == 0, "then no event is queued");
    Check(WaitForSingleObject(ready, 0) != WAIT_OBJECT_0, "and the descriptor is not signalled");
    ZelEventsClose(monitor);
  }
  Finish();
}
