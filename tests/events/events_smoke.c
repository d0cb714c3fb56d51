/* SPDX-License-Identifier: MIT */
/* The events library as a C90 program uses it, through its header and shared library: a listed
   network location (the test's environment) is the one board of the first events. */
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include "zelport_events.h"

int main(void) {
  char reason[256];
  ZelEvent event;
  struct pollfd ready;
  ZelEventMonitor* monitor = ZelEventsOpen(reason, sizeof reason);
  int status = 1;
  if (monitor == NULL) {
    fprintf(stderr, "ZelEventsOpen: %s\n", reason);
    return 1;
  }
  ready.fd = (int)ZelEventsDescriptor(monitor);
  ready.events = POLLIN;
  ready.revents = 0;
  if (poll(&ready, 1, 10000) == 1 && ZelEventsNext(monitor, &event) == 1 && event.kind == ZEL_EVENT_ARRIVED &&
      strcmp(event.location, "socket://127.0.0.1:9") == 0 && ZelEventsNext(monitor, &event) == 0 &&
      ZelEventsVersion() == 0x100) {
    status = 0;
  } else {
    fprintf(stderr, "the first events were not the one listed board\n");
  }
  ZelEventsClose(monitor);
  return status;
}
