// SPDX-License-Identifier: MIT
// The wire capture's file and process facts, one small set per platform (capture_file_posix.cpp,
// capture_file_win32.cpp). A capture file is opened for appending and held under an exclusive
// lock for as long as it is open, so that a second process never writes into it. Nothing here
// ever waits longer than it is told: opening a pipe nobody reads fails at once, and a write to a
// sink that takes nothing returns after its wait with nothing written.
#pragma once

#include <chrono>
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

// Has `flush` run when the process exits normally, while the writer threads still run: atexit
// on POSIX and in a Windows program the library is linked into. In a DLL it does nothing: its
// atexit runs only after the process's other threads are gone, and the DLL's entry point empties
// the queues itself then (CaptureSink::DrainWithoutWriter).
void FlushCapturesAtExit(void (*flush)());

// For that drain, on the thread that ends the process. Each waits no later than `deadline`.
// True when the file keeps positions (a disk file), so that bytes may be written again at their
// place; false for a pipe or a device.
bool CaptureFileIsPositional(CaptureFile* file);
// Writes all `length` bytes at `offset` (a pipe ignores it); false when they were not all written
// by `deadline` or the file failed. Independent of WriteCaptureFile's state, which a writer thread
// killed in the middle of a write leaves behind.
bool WriteCaptureFileAt(CaptureFile* file, uint64_t offset, const uint8_t* bytes, size_t length,
                        std::chrono::steady_clock::time_point deadline);
// One line "zelport: trace file PATH: WHAT" ("zelport: tracing: WHAT" for an empty PATH) on standard error,
// straight to the descriptor: no C runtime stream, whose lock a killed thread may hold.
void ReportTraceFileAtProcessEnd(const char* path, const char* what);

uint32_t CurrentProcessId();
// The value of ZELPORT_TRACE; false when it is not set or empty.
bool TraceVariable(std::string* value);

}  // namespace zel
