// SPDX-License-Identifier: MIT
// The port seam on Windows: a COM device opened for overlapped I/O, Win32 events, threads started
// through the C runtime, and the performance counter.
//
// Every overlapped I/O finishes (completes, or is cancelled and then finishes) before the call
// that started it returns, so no OVERLAPPED record or buffer is in use once a call is over. The
// reader thread reads and the application's thread writes; each direction has its own event.
//
// A PortHandle is the file HANDLE; the rest of an open port lives in a fixed table found by it,
// so a handle that is not an open port fails every call, as a bad HANDLE does in Win32.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <new>

#include "line_dcb_win32.h"
#include "port_seam.h"

namespace zel {
namespace {

// How long one write may stall (the device takes no more bytes) before the frame counts as not
// written; the same bound as on POSIX. Reads only ever ask for bytes already queued.
constexpr DWORD kWriteStallMs = 1000;
constexpr DWORD kReadStallMs = 1000;

// What one open port holds beside its file handle. A slot is free while its file is invalid.
struct Win32Port {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE readDone = nullptr;   // manual-reset: overlapped reads of the reader thread
  HANDLE writeDone = nullptr;  // manual-reset: overlapped writes of the application's thread
  uint8_t heldByte = 0;        // the byte an idle wait read ahead
  bool holding = false;        // reader thread only
};

// Far more ports than the library ever holds open at once (it serves four boards).
constexpr size_t kMaxOpenPorts = 64;

struct PortTable {
  SRWLOCK lock = SRWLOCK_INIT;
  Win32Port slots[kMaxOpenPorts];
};

PortTable& Ports() {
  static PortTable table;
  return table;
}

// The open port with that handle, or null. The slot stays put until its port is closed.
Win32Port* FindPort(PortHandle handle) {
  if (handle == kInvalidPort) return nullptr;
  PortTable& table = Ports();
  AcquireSRWLockShared(&table.lock);
  Win32Port* found = nullptr;
  for (Win32Port& slot : table.slots) {
    if (slot.file == reinterpret_cast<HANDLE>(handle)) {
      found = &slot;
      break;
    }
  }
  ReleaseSRWLockShared(&table.lock);
  return found;
}

// Waits up to timeoutMs for an overlapped I/O started on `port` to finish; one still running then
// is cancelled and finished. The bytes it moved, or -1 when it failed (cancelled included).
int64_t FinishIo(Win32Port& port, OVERLAPPED& io, DWORD timeoutMs) {
  if (WaitForSingleObject(io.hEvent, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(port.file, &io);
  DWORD moved = 0;
  if (!GetOverlappedResult(port.file, &io, &moved, TRUE)) return -1;
  return moved;
}

// Starts an overlapped read of `length` bytes and finishes it within timeoutMs: the bytes read,
// or -1 when the read failed.
int64_t ReadFor(Win32Port& port, uint8_t* buffer, DWORD length, DWORD timeoutMs) {
  OVERLAPPED io{};
  io.hEvent = port.readDone;
  DWORD got = 0;
  if (ReadFile(port.file, buffer, length, &got, &io)) return got;
  if (GetLastError() != ERROR_IO_PENDING) return -1;
  return FinishIo(port, io, timeoutMs);
}

// Bytes in the driver's input queue, or -1 when the status query failed (the device is gone).
int64_t DriverQueued(Win32Port& port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port.file, &errors, &status)) return -1;
  return status.cbInQue;
}

// --- port ---

// A bare port name ("COM12", as a user lists it) opens through the device namespace: CreateFile
// knows the names COM1 to COM9 without it, but not COM10 and above.
bool IsBarePortName(const char* path) {
  if ((path[0] | 0x20) != 'c' || (path[1] | 0x20) != 'o' || (path[2] | 0x20) != 'm') return false;
  size_t digits = 0;
  while (path[3 + digits] >= '0' && path[3 + digits] <= '9') ++digits;
  return digits > 0 && digits <= 3 && path[3 + digits] == '\0';
}

PortHandle OpenPort(const char* path) {
  char deviceName[16];
  if (IsBarePortName(path)) {
    std::snprintf(deviceName, sizeof deviceName, "\\\\.\\%s", path);
    path = deviceName;
  }
  // Share mode 0: nobody else may open the board's port while this connection holds it.
  const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidPort;
  const HANDLE readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (readDone != nullptr && writeDone != nullptr) {
    PortTable& table = Ports();
    AcquireSRWLockExclusive(&table.lock);
    for (Win32Port& slot : table.slots) {
      if (slot.file != INVALID_HANDLE_VALUE) continue;
      slot = Win32Port{file, readDone, writeDone, 0, false};
      ReleaseSRWLockExclusive(&table.lock);
      return reinterpret_cast<PortHandle>(file);
    }
    ReleaseSRWLockExclusive(&table.lock);
  }
  // Without its two I/O events, or a free slot, the port cannot be used: the device counts as
  // not opened.
  if (readDone != nullptr) CloseHandle(readDone);
  if (writeDone != nullptr) CloseHandle(writeDone);
  CloseHandle(file);
  return kInvalidPort;
}

HANDLE FileOf(PortHandle port) { return reinterpret_cast<HANDLE>(port); }

// The port reports no events. Bytes queued before this connection existed (an earlier user's
// unread answers) are dropped too, as on Linux, so they are never taken for this connection's.
bool SetNoEvents(PortHandle port) {
  const bool masked = SetCommMask(FileOf(port), 0) != 0;
  (void)PurgeComm(FileOf(port), PURGE_RXCLEAR | PURGE_TXCLEAR);
  return masked;
}

bool SetZeroTimeouts(PortHandle port) {
  COMMTIMEOUTS none{};
  return SetCommTimeouts(FileOf(port), &none) != 0;
}

bool SetLine(PortHandle port, const LineSettings& settings) {
  DCB dcb = LineDcb(settings);
  return SetCommState(FileOf(port), &dcb) != 0;
}

int32_t BytesQueued(PortHandle handle) {
  Win32Port* found = FindPort(handle);
  if (found == nullptr) return -1;
  Win32Port& port = *found;
  const int64_t queued = DriverQueued(port);
  // A byte read ahead is still delivered when the device has gone meanwhile.
  if (queued < 0) return port.holding ? 1 : -1;
  return static_cast<int32_t>(std::min<int64_t>(queued + (port.holding ? 1 : 0), INT32_MAX));
}

int32_t ReadNow(PortHandle handle, uint8_t* buffer, uint32_t capacity) {
  Win32Port* found = FindPort(handle);
  if (found == nullptr) return -1;
  Win32Port& port = *found;
  if (capacity == 0) return 0;
  uint32_t delivered = 0;
  if (port.holding) {
    buffer[delivered++] = port.heldByte;
    port.holding = false;
  }
  const int64_t queued = DriverQueued(port);
  if (queued < 0) return delivered > 0 ? static_cast<int32_t>(delivered) : -1;
  const DWORD want = static_cast<DWORD>(std::min<int64_t>(queued, capacity - delivered));
  if (want == 0) return static_cast<int32_t>(delivered);
  // The bytes are queued already, so the read ends at once; the bound only guards a driver that
  // would not complete it.
  const int64_t got = ReadFor(port, buffer + delivered, want, kReadStallMs);
  if (got < 0) return delivered > 0 ? static_cast<int32_t>(delivered) : -1;
  return static_cast<int32_t>(delivered + got);
}

bool WriteAll(PortHandle handle, const uint8_t* bytes, size_t length) {
  Win32Port* found = FindPort(handle);
  if (found == nullptr) return false;
  Win32Port& port = *found;
  size_t done = 0;
  while (done < length) {
    OVERLAPPED io{};
    io.hEvent = port.writeDone;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, MAXDWORD));
    DWORD put = 0;
    int64_t moved;
    if (WriteFile(port.file, bytes + done, chunk, &put, &io)) {
      moved = put;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      moved = FinishIo(port, io, kWriteStallMs);
    } else {
      return false;
    }
    // A write that moved nothing would repeat forever; it counts as failed.
    if (moved <= 0) return false;
    done += static_cast<size_t>(moved);
  }
  return true;
}

void ClosePort(PortHandle handle) {
  Win32Port* port = FindPort(handle);
  if (port == nullptr) return;  // not an open port of this table: nothing of ours to close
  CancelIoEx(port->file, nullptr);
  PortTable& table = Ports();
  AcquireSRWLockExclusive(&table.lock);
  const Win32Port closing = *port;
  *port = Win32Port{};
  ReleaseSRWLockExclusive(&table.lock);
  CloseHandle(closing.file);
  CloseHandle(closing.readDone);
  CloseHandle(closing.writeDone);
}

// An idle wait is an overlapped read of one byte, waited for together with the stop event: with
// the port's timeouts all zero it ends only when a byte arrives, so an idle board costs no
// processor time. The byte is held and handed out first by the next ReadNow, so nothing is lost or
// reordered. (WaitCommEvent would need an event mask, and wine serves it by polling.)
WaitResult WaitReadable(PortHandle handle, EventHandle stop, uint32_t timeoutMs) {
  Win32Port* found = FindPort(handle);
  if (found == nullptr) return kWaitHangUp;  // no port to wait on: as good as gone
  Win32Port& port = *found;
  if (port.holding) return kWaitReadable;
  const int64_t queued = DriverQueued(port);
  if (queued < 0) return kWaitHangUp;
  if (queued > 0) return kWaitReadable;

  OVERLAPPED io{};
  io.hEvent = port.readDone;
  DWORD got = 0;
  if (ReadFile(port.file, &port.heldByte, 1, &got, &io)) {
    port.holding = got == 1;
    // A read that ends without a byte is no data; the reader's backoff for empty wakes applies.
    return kWaitReadable;
  }
  if (GetLastError() != ERROR_IO_PENDING) return kWaitHangUp;

  const HANDLE waits[2] = {reinterpret_cast<HANDLE>(stop), port.readDone};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
  if (woke == WAIT_OBJECT_0 + 1) {
    if (!GetOverlappedResult(port.file, &io, &got, FALSE)) return kWaitHangUp;
    port.holding = got == 1;
    return kWaitReadable;
  }
  // Stop, timeout or a failed wait: the read is cancelled and finished before the record on this
  // stack goes; a byte that arrived meanwhile is kept for the next readNow.
  CancelIoEx(port.file, &io);
  port.holding = GetOverlappedResult(port.file, &io, &got, TRUE) && got == 1;
  if (woke == WAIT_OBJECT_0) return kWaitSignalled;
  if (woke == WAIT_TIMEOUT) return port.holding ? kWaitReadable : kWaitTimedOut;
  return kWaitFailed;
}

// --- events ---

EventHandle NewEvent(bool manualReset) {
  const HANDLE event = CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
  return event == nullptr ? kNoEvent : reinterpret_cast<EventHandle>(event);
}

void SignalEvent(EventHandle event) { SetEvent(reinterpret_cast<HANDLE>(event)); }

// An auto-reset event is reset by the wait that sees it. A manual-reset one stays signalled: the
// connection waits only on auto-reset events, and resetting after the wait could lose a signal.
WaitResult WaitEvent(EventHandle event, uint32_t timeoutMs) {
  switch (WaitForSingleObject(reinterpret_cast<HANDLE>(event), timeoutMs)) {
    case WAIT_OBJECT_0: return kWaitSignalled;
    case WAIT_TIMEOUT: return kWaitTimedOut;
    default: return kWaitFailed;
  }
}

void CloseEvent(EventHandle event) { CloseHandle(reinterpret_cast<HANDLE>(event)); }

// --- threads ---

struct ThreadStart {
  ThreadMain main;
  void* argument;
};

unsigned __stdcall RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.main(start.argument);
  return 0;
}

// Through the C runtime, which sets up its per-thread state for the new thread.
ThreadHandle StartThread(ThreadMain main, void* argument) {
  auto* start = new (std::nothrow) ThreadStart{main, argument};
  if (start == nullptr) return kNoThread;
  const uintptr_t thread = _beginthreadex(nullptr, 0, &RunThread, start, 0, nullptr);
  if (thread == 0) {
    delete start;
    return kNoThread;
  }
  return thread;
}

WaitResult WaitThreadEnd(ThreadHandle thread, uint32_t timeoutMs) {
  const HANDLE handle = reinterpret_cast<HANDLE>(thread);
  switch (WaitForSingleObject(handle, timeoutMs)) {
    case WAIT_OBJECT_0: CloseHandle(handle); return kWaitSignalled;
    case WAIT_TIMEOUT: return kWaitTimedOut;
    default: return kWaitFailed;
  }
}

void JoinThread(ThreadHandle thread) {
  const HANDLE handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

// --- time ---

int64_t CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

int64_t CounterNow() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

static_assert(sizeof(HANDLE) <= sizeof(PortHandle), "a HANDLE fits every handle of the seam");
static_assert(kWaitForever == INFINITE && kWaitSignalled == WAIT_OBJECT_0 && kWaitTimedOut == WAIT_TIMEOUT &&
                  kWaitFailed == WAIT_FAILED,
              "the seam's wait numbers are Win32's");

constexpr SerialPlatform kWin32Serial = {
    &OpenPort,   &SetNoEvents, &SetZeroTimeouts, &SetLine,    &BytesQueued,      &ReadNow,
    &WriteAll,   &ClosePort,   &WaitReadable,    &NewEvent,   &SignalEvent,      &WaitEvent,
    &CloseEvent, &StartThread, &WaitThreadEnd,   &JoinThread, &CounterFrequency, &CounterNow,
};

}  // namespace

const SerialPlatform& PlatformSerial() { return kWin32Serial; }

}  // namespace zel
