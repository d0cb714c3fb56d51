/* SPDX-License-Identifier: MIT */
/* A program built against an installed events library (zelport_events.h, pkg-config
   zelport-events or CMake's zelport::events). Run with ZELPORT_SCAN=0 and ZELPORT_DEVICES=PATH,
   PATH an existing file: its first events are one ARRIVED for PATH and nothing else; then it
   removes PATH and waits for that board's LEFT. Prints each event; exits 0 when both came. */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zelport_events.h>

/* The next event within timeoutMs, or 0 when none came. */
static int next_event(ZelEventMonitor* monitor, ZelEvent* event, int timeoutMs) {
  struct pollfd ready;
  if (ZelEventsNext(monitor, event) == 1) return 1;
  ready.fd = (int)ZelEventsDescriptor(monitor);
  ready.events = POLLIN;
  ready.revents = 0;
  return poll(&ready, 1, timeoutMs) == 1 && ZelEventsNext(monitor, event) == 1;
}

static const char* kind_name(int32_t kind) {
  switch (kind) {
    case ZEL_EVENT_ARRIVED: return "ARRIVED";
    case ZEL_EVENT_LEFT: return "LEFT";
    case ZEL_EVENT_UNOPENABLE: return "UNOPENABLE";
    case ZEL_EVENT_OVERFLOW: return "OVERFLOW";
    default: return "?";
  }
}

int main(int argc, char** argv) {
  char reason[256];
  ZelEvent event;
  ZelEventMonitor* monitor;
  int status = 1;
  if (argc != 2) {
    fprintf(stderr, "usage: %s PATH (listed in ZELPORT_DEVICES)\n", argv[0]);
    return 2;
  }
  monitor = ZelEventsOpen(reason, sizeof reason);
  if (monitor == NULL) {
    fprintf(stderr, "ZelEventsOpen: %s\n", reason);
    return 1;
  }
  if (!next_event(monitor, &event, 10000)) {
    fprintf(stderr, "no first event within 10 s\n");
  } else {
    printf("%s %s\n", kind_name(event.kind), event.location);
    if (event.kind != ZEL_EVENT_ARRIVED || strcmp(event.location, argv[1]) != 0) {
      fprintf(stderr, "the first event is not ARRIVED %s\n", argv[1]);
    } else if (next_event(monitor, &event, 200)) {
      fprintf(stderr, "a second first event: %s %s\n", kind_name(event.kind), event.location);
    } else if (unlink(argv[1]) != 0) {
      perror(argv[1]);
    } else if (!next_event(monitor, &event, 10000)) {
      fprintf(stderr, "no event within 10 s of removing %s\n", argv[1]);
    } else {
      printf("%s %s\n", kind_name(event.kind), event.location);
      if (event.kind == ZEL_EVENT_LEFT && strcmp(event.location, argv[1]) == 0)
        status = 0;
      else
        fprintf(stderr, "removing %s gave no LEFT for it\n", argv[1]);
    }
  }
  ZelEventsClose(monitor);
  return status;
}
