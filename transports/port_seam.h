// SPDX-License-Identifier: MIT
// The port seam: everything platform-specific that the connection (NFSSER) needs, behind one
// table of plain functions, and the byte stream every transport (a serial port, a TCP
// connection) offers the connection once it is open. A platform supplies PlatformSerial() in one
// file (port_posix.cpp, port_win32.cpp); tests copy that table and replace entries to play ports
// a real device cannot (a failing setting, a missing event, a stuck read).
//
// Every function reports through small codes and never throws. Handles are integers wide enough
// for a Win32 HANDLE or a POSIX descriptor; each kind has one "none" value, given below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// An open port. Win32: the HANDLE from CreateFileA; POSIX: the file descriptor.
using PortHandle = intptr_t;
inline constexpr PortHandle kInvalidPort = -1;  // all bits set, like INVALID_HANDLE_VALUE

// An event. Win32: the HANDLE from CreateEventW (a null result becomes kNoEvent);
// POSIX: a pipe, so that it can be polled beside the port (its read end in the low 32 bits).
using EventHandle = intptr_t;
inline constexpr EventHandle kNoEvent = -1;

// A running thread. Win32: the thread HANDLE; POSIX: the address of its record (port_posix.cpp).
using ThreadHandle = uintptr_t;
inline constexpr ThreadHandle kNoThread = 0;

// Outcome of every wait. The numbers of the three outcomes Win32 also has are Win32's
// (WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_FAILED), so a Win32 table can pass them through.
using WaitResult = uint32_t;
inline constexpr WaitResult kWaitSignalled = 0;  // the event was signalled / the thread ended
inline constexpr WaitResult kWaitReadable = 1;   // bytes are queued at the port
inline constexpr WaitResult kWaitHangUp = 2;     // the device went away (unplugged, closed peer)
inline constexpr WaitResult kWaitTimedOut = 0x102;
inline constexpr WaitResult kWaitFailed = 0xFFFFFFFF;

inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;  // a timeout that never runs out

// The line settings Connect asks for. The platform builds its whole line configuration from these
// (binary mode, one stop bit, no flow control, DTR and RTS off are fixed).
struct LineSettings {
  uint32_t baudRate;
  uint32_t parityMode;  // 1 odd, 2 even, anything else none
  uint8_t byteSize;
};

using ThreadMain = void (*)(void* argument);

// What the reader thread and the timed write use of an open port: read what is there, write all,
// wait readable or stopped, close. Every transport has these; a serial port's are the entries of
// the same names in its platform's table below, a network connection's are its own
// (network_stream.h). Opening and line settings are no part of it: they belong to each transport,
// and stream_factory.h opens the one a location names.
struct ByteStream {
  int32_t (*bytesQueued)(PortHandle port);
  int32_t (*readNow)(PortHandle port, uint8_t* buffer, uint32_t capacity);
  bool (*writeAll)(PortHandle port, const uint8_t* bytes, size_t length);
  void (*closePort)(PortHandle port);
  WaitResult (*waitReadable)(PortHandle port, EventHandle stop, uint32_t timeoutMs);
};

struct SerialPlatform {
  // --- port ---
  // Opens the device for reading and writing, exclusively (a second open of the same device, by
  // this process or another, fails), only if it exists. kInvalidPort on failure.
  PortHandle (*openPort)(const char* path);
  // The three settings Connect applies in this order; each returns false on failure.
  // Win32: SetCommMask(0), SetCommTimeouts(all zero), SetCommState(the DCB of the line settings).
  bool (*setNoEvents)(PortHandle port);
  bool (*setZeroTimeouts)(PortHandle port);
  bool (*setLine)(PortHandle port, const LineSettings& settings);
  // Bytes waiting in the input queue; negative when the query failed.
  int32_t (*bytesQueued)(PortHandle port);
  // Reads what is already queued, at most `capacity` bytes, without waiting (the capacity may
  // exceed what is queued; the reader asks for a whole chunk every turn). The bytes read, 0 when
  // none were there, negative when the read failed or the device is gone.
  int32_t (*readNow)(PortHandle port, uint8_t* buffer, uint32_t capacity);
  // Returns once the whole frame was handed to the port; false when that failed.
  bool (*writeAll)(PortHandle port, const uint8_t* bytes, size_t length);
  void (*closePort)(PortHandle port);
  // The reader thread's idle wait: until bytes are queued (kWaitReadable), the stop event is
  // signalled (kWaitSignalled, the event is reset), the device goes away (kWaitHangUp), or
  // timeoutMs passes (kWaitTimedOut). A port with bytes already queued reports kWaitReadable at
  // once. Win32: an overlapped one-byte read beside the stop event in WaitForMultipleObjects (the
  // byte is handed out by the next readNow); POSIX: poll on the descriptor and the stop pipe.
  WaitResult (*waitReadable)(PortHandle port, EventHandle stop, uint32_t timeoutMs);

  // --- events ---
  // A new non-signalled event; kNoEvent when it could not be made. The connection waits only on
  // its auto-reset events, so a platform may build both modes alike (POSIX does).
  EventHandle (*createEvent)(bool manualReset);
  void (*signalEvent)(EventHandle event);
  // Waits up to timeoutMs (0 only tests) for the event; a signalled event is reset by the wait
  // that sees it. kWaitSignalled, kWaitTimedOut or kWaitFailed.
  WaitResult (*waitEvent)(EventHandle event, uint32_t timeoutMs);
  void (*closeEvent)(EventHandle event);

  // --- threads ---
  // Starts main(argument) at once with the default stack size; kNoThread when it did not start.
  ThreadHandle (*startThread)(ThreadMain main, void* argument);
  // Waits up to timeoutMs for the thread to end. kWaitSignalled: it ended and its handle is
  // released. Otherwise the handle is still held and must go to joinThread.
  WaitResult (*waitThreadEnd)(ThreadHandle thread, uint32_t timeoutMs);
  // Waits without limit for the thread to end, then releases its handle.
  void (*joinThread)(ThreadHandle thread);

  // --- time ---
  // A monotonic counter and its ticks per second.
  int64_t (*counterFrequency)();
  int64_t (*counterNow)();
};

// The table of the platform this library is built for.
const SerialPlatform& PlatformSerial();

}  // namespace zel
