/* SPDX-License-Identifier: MIT */
/**
 * @file zelport_events.h
 * @brief zelport events: boards arriving and leaving, from a companion library of libzelport.
 *
 * A program that waits for boards (a test station, a dashboard) opens a monitor and reads its
 * events instead of polling ZelCountDevice(). The monitor recognises boards exactly as
 * ZelCountDevice() counts them and ZelOpenHandle() opens them: the machine's own boards first,
 * then the locations listed in `ZELPORT_DEVICES`. The events come from their own library
 * (`libzelport-events.so.1`, `zelport_events.dll`), with its own header and version; libzelport
 * itself is unchanged.
 *
 * - The first events after ZelEventsOpen() describe every board already present (one
 *   #ZEL_EVENT_ARRIVED each), so no board falls between a count and a subscription.
 * - Then each board that appears is #ZEL_EVENT_ARRIVED once its port opens, and each that goes is
 *   #ZEL_EVENT_LEFT. A board whose port does not open within 2 s of appearing is
 *   #ZEL_EVENT_UNOPENABLE (detail says why); it is #ZEL_EVENT_ARRIVED later if its port opens then.
 * - Events wait in a queue of #ZEL_EVENTS_QUEUE_CAPACITY. An event that finds the queue full
 *   drops what is queued and leaves one #ZEL_EVENT_OVERFLOW in its place (detail
 *   "overflow: enumerate again"), and later events queue after it: after an overflow, count the
 *   boards again rather than trust the set built from earlier events.
 * - Locations listed in `ZELPORT_DEVICES` (read once, by ZelEventsOpen()): a network location
 *   (`socket://`, `rfc2217://`, `tls://`, `rfc2217+tls://`) is announced present in the first
 *   events and never leaves. On Linux a local device path arrives and leaves as its file appears
 *   and goes, and a COM name is present from the start and never leaves. On Windows a COM name
 *   (`COM7`, `\\.\COM7`) is there while the system defines the port's name: it arrives when a
 *   driver defines it (a USB serial port's, when the board is plugged in) and leaves when the
 *   name goes (under wine every configured port stays defined, so it never leaves); a path outside
 *   the device namespace (`C:\...`, or `Z:\...` under wine) arrives and leaves with its file;
 *   any other device-namespace path (`\\.\pipe\...`) is present from the start and never
 *   leaves. `ZELPORT_SCAN=0` leaves the machine's boards out, as it does for ZelCountDevice().
 * - Linux reads the kernel's device events (a netlink socket) and watches the listed paths'
 *   folders (inotify); an idle monitor wakes no thread at all.
 * - Windows takes the system's device-interface notifications for COM ports
 *   (CM_Register_Notification, Windows 8 and later) and watches the listed paths' folders. Where
 *   the notifications are not delivered (Windows 7; wine, whose cfgmgr32.dll lacks the function),
 *   and while a listed COM name or a port that has not opened yet is watched, the monitor's
 *   thread walks the boards once a second instead. A port counts as opened once CreateFile and
 *   GetCommState succeed on it.
 *
 * @section events_threads Threads
 * Each monitor has one thread of its own inside the library. ZelEventsNext() may be called from
 * one thread at a time per monitor; different monitors are independent. ZelEventsClose() must
 * not race another call on the same monitor; it stops and joins the monitor's thread.
 *
 * @section events_example Example
 * @code
 * #include <poll.h>
 * #include <stdio.h>
 * #include <zelport_events.h>
 *
 * int main(void) {
 *   char reason[256];
 *   ZelEvent event;
 *   ZelEventMonitor* monitor = ZelEventsOpen(reason, sizeof reason);
 *   struct pollfd ready;
 *   if (monitor == NULL) return fprintf(stderr, "%s\n", reason), 1;
 *   ready.fd = (int)ZelEventsDescriptor(monitor);
 *   ready.events = POLLIN;
 *   while (poll(&ready, 1, -1) > 0) {
 *     while (ZelEventsNext(monitor, &event) == 1) printf("%d %s\n", (int)event.kind, event.location);
 *   }
 *   ZelEventsClose(monitor);
 *   return 0;
 * }
 * @endcode
 */
#ifndef ZELPORT_EVENTS_H
#define ZELPORT_EVENTS_H

#include <stddef.h>
#include <stdint.h>

/** @cond INTERNAL */
#if defined(_WIN32)
#if defined(ZELPORT_EVENTS_BUILDING)
#define ZELPORT_EVENTS_API __declspec(dllexport)
#elif defined(ZELPORT_EVENTS_STATIC)
#define ZELPORT_EVENTS_API
#else
#define ZELPORT_EVENTS_API __declspec(dllimport)
#endif
#else
#define ZELPORT_EVENTS_API __attribute__((visibility("default")))
#endif
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of ZelEvent::location, the terminating NUL included. */
#define ZEL_EVENTS_LOCATION_SIZE 4096
/** Bytes of ZelEvent::serialNumber and ZelEvent::detail, the terminating NUL included. */
#define ZEL_EVENTS_TEXT_SIZE 256
/** Events a monitor holds before the next one overflows the queue. */
#define ZEL_EVENTS_QUEUE_CAPACITY 256

/** A monitor of boards arriving and leaving. Opaque. */
typedef struct ZelEventMonitor ZelEventMonitor;

/** The kinds of ZelEvent::kind. */
enum {
  ZEL_EVENT_ARRIVED = 1,    /**< A board is present and its port opens. */
  ZEL_EVENT_LEFT = 2,       /**< A board announced before is gone. */
  ZEL_EVENT_UNOPENABLE = 3, /**< A board appeared but its port did not open in time; detail says why. */
  ZEL_EVENT_OVERFLOW = 4    /**< Events were dropped; count the boards again. */
};

/** One event. Texts are NUL-terminated, cut to fit their arrays when longer. */
typedef struct ZelEvent {
  int32_t kind;            /**< ZEL_EVENT_... */
  int32_t hasUsbIdentity;  /**< 1 when vendorId, productId and serialNumber are known. */
  uint16_t vendorId;       /**< The USB vendor ID, when hasUsbIdentity. */
  uint16_t productId;      /**< The USB product ID, when hasUsbIdentity. */
  int32_t interfaceNumber; /**< The USB interface of the port; -1 when unknown. */
  /** When the library saw the change, in ns of the monotonic clock (CLOCK_MONOTONIC; on Windows
      QueryPerformanceCounter scaled to ns). */
  uint64_t timeNs;
  char serialNumber[ZEL_EVENTS_TEXT_SIZE]; /**< The USB serial number, when hasUsbIdentity; else "". */
  /** The board's location, exactly as ZelOpenHandle()'s discovery and `zelctl --port` take it. */
  char location[ZEL_EVENTS_LOCATION_SIZE];
  /** #ZEL_EVENT_OVERFLOW: "overflow: enumerate again"; #ZEL_EVENT_UNOPENABLE: why; else "". */
  char detail[ZEL_EVENTS_TEXT_SIZE];
} ZelEvent;

/**
 * Opens a monitor and queues an #ZEL_EVENT_ARRIVED for each board present now. The monitor
 * opens when at least one of its sources works (the kernel's device events, or a watch on a
 * listed path), so a process without one of them still sees what the other delivers. On Windows
 * the walk once a second stands in for missing notifications, so no missing source makes it fail.
 * @param reason NULL, or gets a one-line reason on failure (cut to fit, NUL-terminated).
 * @param reasonSize Bytes at reason; 0 writes nothing.
 * @return The monitor, or NULL on failure.
 */
ZELPORT_EVENTS_API ZelEventMonitor* ZelEventsOpen(char* reason, size_t reasonSize);

/**
 * What to wait on for events. POSIX: a file descriptor that is readable exactly while events
 * are queued (for poll, epoll, select, asyncio's add_reader); do not read from it. Windows: the
 * HANDLE of a manual-reset event, signalled exactly while events are queued (for
 * WaitForSingleObject, WaitForMultipleObjects); waiting does not reset it, and do not set or reset
 * it yourself. Owned by the monitor: do not close it.
 * @return The descriptor, or -1 for NULL.
 */
ZELPORT_EVENTS_API intptr_t ZelEventsDescriptor(const ZelEventMonitor* monitor);

/**
 * Takes the next event, without blocking.
 * @return 1 when one was taken into *event, 0 when none is queued, -1 for a NULL argument.
 */
ZELPORT_EVENTS_API int32_t ZelEventsNext(ZelEventMonitor* monitor, ZelEvent* event);

/** Stops the monitor, joins its thread and frees it. NULL does nothing. */
ZELPORT_EVENTS_API void ZelEventsClose(ZelEventMonitor* monitor);

/** The library version, packed like ZelGetVersion(): `(major << 8) | (minor << 4) | patch`. */
ZELPORT_EVENTS_API int32_t ZelEventsVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELPORT_EVENTS_H */
