// SPDX-License-Identifier: MIT
// The wire capture's file and process facts, one small set per platform (capture_file_posix.cpp,
// capture_file_win32.cpp). A capture file is opened for appending and held under an exclusive
// lock for as long as it is open, so that a second process never writes into it. Nothing here
// ever waits longer than it is told: opening a pipe nobody reads fails at once, and a write to a
// sink that takes nothing returns after its wait with nothing written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// An open capture file; what it holds is the platform's.
struct CaptureFile;

enum class CaptureOpen : uint8_t {
  kOpened,
  kBusy,    // another process holds the file
  kFailed,  // it could not be opened for writing (see `reason`)
};

// Opens (creating it when missing) `path` for appending, takes its lock without waiting, then
// empties it. `reason` says why when the result is not kOpened.
CaptureOpen OpenCaptureFile(const std::string& path, CaptureFile** file, std::string* reason);
// Writes the first of `length` bytes the file takes, waiting at most `waitMs` for it to take any.
// Returns how many it took (0: none in that time; the caller passes the same bytes again), or -1
// with `reason` when the file can take no more: a pipe whose reader left is such an error, never
// a signal. Called by one thread at a time.
int64_t WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, size_t length, uint32_t waitMs,
                         std::string* reason);
// Cuts the file back to its first `length` bytes. False where it cannot be cut (a pipe, a device)
// or cutting failed.
bool TruncateCaptureFile(CaptureFile* file, uint64_t length);
// Releases the lock and closes the file.
void CloseCaptureFile(CaptureFile* file);

// Called first by the thread that writes capture files: on POSIX it blocks SIGPIPE for that
// thread, so that a reader who leaves ends the capture, not the process.
void PrepareCaptureWriterThread();
// Keeps the library (or program) this code is in mapped until the process ends: the capture's
// writer thread runs its code for as long as the process lives.
void KeepCaptureCodeLoaded();

// Has `flush` run when the process exits normally, while the writer threads still run (POSIX
// atexit). On Windows it does nothing: when a DLL hears of the process's end, its other threads
// are gone already, and nothing queued could be written any more.
void FlushCapturesAtExit(void (*flush)());

uint32_t CurrentProcessId();
// The value of ZELPORT_TRACE; false when it is not set or empty.
bool TraceVariable(std::string* value);

}  // namespace zel
