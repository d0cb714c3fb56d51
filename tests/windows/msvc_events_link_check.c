// SPDX-License-Identifier: MIT
/* zelport_events.dll as a program made with Microsoft's tools uses it: compiled for the MSVC
 * target and linked by lld-link against lib/zelport_events.lib from the package, like
 * msvc_link_check.c (which says why it declares its own kernel32 functions). Run with
 * ZELPORT_SCAN=0 and one network location in ZELPORT_DEVICES, so the monitor's first event is that
 * location's arrival; prints PASSED or FAILED and exits with the number of failures. */
#include <zelport_events.h>

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define WAIT_OBJECT_0 0UL

static void Print(const char* text) {
  unsigned long length = 0;
  unsigned long written = 0;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static unsigned failures = 0;

static void Check(int ok, const char* what) {
  Print(ok ? "ok   " : "FAIL ");
  Print(what);
  Print("\r\n");
  if (!ok) ++failures;
}

static int SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

static ZelEvent event; /* 4.5 KiB: kept off the small stack of an entry point without a runtime */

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
  Print(failures == 0 ? "PASSED: " : "FAILED: ");
  Print(failures == 0 ? "0" : "some");
  Print(" failure(s)\r\n");
  ExitProcess(failures);
}
