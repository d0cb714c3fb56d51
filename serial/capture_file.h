// The wire capture's file and process facts, one small set per platform (capture_file_posix.cpp,
// capture_file_win32.cpp). A capture file is opened for appending and held under an exclusive
// lock for as long as it is open, so that a second process never writes into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// POSIX: the file descriptor; Win32: the HANDLE.
using CaptureFileHandle = intptr_t;
inline constexpr CaptureFileHandle kNoCaptureFile = -1;

enum class CaptureOpen : uint8_t {
  kOpened,
  kBusy,    // another process holds the file
  kFailed,  // it could not be opened for writing (see `reason`)
};

// Opens (creating it when missing) `path` for appending, takes its lock without waiting, then
// empties it. `reason` says why when the result is not kOpened.
CaptureOpen OpenCaptureFile(const std::string& path, CaptureFileHandle* file, std::string* reason);
// Writes all bytes at the end of the file; false with `reason` when that failed.
bool AppendCaptureFile(CaptureFileHandle file, const uint8_t* bytes, size_t length, std::string* reason);
// Releases the lock and closes the file.
void CloseCaptureFile(CaptureFileHandle file);

uint32_t CurrentProcessId();
// The value of ZELPORT_TRACE; false when it is not set or empty.
bool TraceVariable(std::string* value);

}  // namespace zel
