// SPDX-License-Identifier: MIT
// The capture file on Windows: opened with write sharing refused, which is the lock: a second
// process (or a second open in this one) fails with a sharing violation while the file is held.
//
// The handle is overlapped, so that no write waits past its bound: a pipe whose reader stops
// reading leaves the write pending, and the writer comes back to it. Overlapped handles keep no
// file position, so the writer keeps the offset itself (it is the only writer; pipes ignore it).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "capture_file.h"

namespace zel {

struct CaptureFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;  // signalled when the pending write completes
  OVERLAPPED pending{};
  bool writing = false;  // a write was begun and has not been collected yet
  uint64_t offset = 0;
};

namespace {

std::string SystemMessage(DWORD code) {
  char text[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

// `\\.\...` names a device or a pipe, which exists or not and cannot be created or emptied.
bool IsDeviceName(const std::string& path) {
  return path.size() > 4 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
         path[2] == '.' && (path[3] == '\\' || path[3] == '/');
}

}  // namespace

CaptureOpen OpenCaptureFile(const std::string& path, CaptureFile** file, std::string* reason) {
  // The sharing check comes before CREATE_ALWAYS empties the file, so a file another process
  // holds is refused untouched. A pipe with no server (no reader) fails at once, never waits.
  const HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  IsDeviceName(path) ? OPEN_EXISTING : CREATE_ALWAYS, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    *reason = busy ? "another process is writing it" : SystemMessage(code);
    return busy ? CaptureOpen::kBusy : CaptureOpen::kFailed;
  }
  const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto* opened = done != nullptr ? new (std::nothrow) CaptureFile : nullptr;
  if (opened == nullptr) {
    *reason = "out of resources";
    if (done != nullptr) CloseHandle(done);
    CloseHandle(handle);
    return CaptureOpen::kFailed;
  }
  opened->handle = handle;
  opened->done = done;
  *file = opened;
  return CaptureOpen::kOpened;
}

int64_t WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, size_t length, uint32_t waitMs,
                         std::string* reason) {
  if (!file->writing) {
    const DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    file->pending = OVERLAPPED{};
    file->pending.Offset = static_cast<DWORD>(file->offset);
    file->pending.OffsetHigh = static_cast<DWORD>(file->offset >> 32);
    file->pending.hEvent = file->done;
    ResetEvent(file->done);
    if (!WriteFile(file->handle, bytes, piece, nullptr, &file->pending) &&
        GetLastError() != ERROR_IO_PENDING) {
      *reason = SystemMessage(GetLastError());
      return -1;
    }
    file->writing = true;
  }
  // The bytes stay the caller's until the write is collected: it passes the same ones again.
  if (WaitForSingleObject(file->done, waitMs) != WAIT_OBJECT_0) return 0;
  file->writing = false;
  DWORD wrote = 0;
  if (!GetOverlappedResult(file->handle, &file->pending, &wrote, FALSE) || wrote == 0) {
    *reason = wrote == 0 && GetLastError() == ERROR_SUCCESS ? "nothing could be written"
                                                            : SystemMessage(GetLastError());
    return -1;
  }
  file->offset += wrote;
  return wrote;
}

bool TruncateCaptureFile(CaptureFile* file, uint64_t length) {
  // Only once no write is pending: the writer calls this after its last one failed.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(file->handle, FileEndOfFileInfo, &end, sizeof end)) return false;
  file->offset = length;
  return true;
}

void CloseCaptureFile(CaptureFile* file) {
  if (file->writing) {
    CancelIoEx(file->handle, &file->pending);
    DWORD ignored = 0;
    GetOverlappedResult(file->handle, &file->pending, &ignored, TRUE);
  }
  CloseHandle(file->handle);
  CloseHandle(file->done);
  delete file;
}

// No signals on Windows: a pipe whose reader left fails the write.
void PrepareCaptureWriterThread() {}

void KeepCaptureCodeLoaded() {
  HMODULE self = nullptr;
  (void)GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&KeepCaptureCodeLoaded), &self);
}

void FlushCapturesAtExit(void (*flush)()) {
  // In a program the library is linked into, atexit runs at exit() while every thread still
  // runs. In the DLL it would run after the writer threads are gone; DllMain drains instead.
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&CaptureFileIsPositional), &self))
    return;
  if (self == GetModuleHandleA(nullptr)) (void)std::atexit(flush);
}

bool CaptureFileIsPositional(CaptureFile* file) { return GetFileType(file->handle) == FILE_TYPE_DISK; }

bool WriteCaptureFileAt(CaptureFile* file, uint64_t offset, const uint8_t* bytes, size_t length,
                        std::chrono::steady_clock::time_point deadline) {
  // An event of its own: the writer's may still be tied to a write the killed writer began.
  const HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return false;
  bool written = true;
  while (length > 0 && written) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    at.hEvent = done;
    ResetEvent(done);
    const DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    if (!WriteFile(file->handle, bytes, piece, nullptr, &at) && GetLastError() != ERROR_IO_PENDING) {
      written = false;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    DWORD wrote = 0;
    if (WaitForSingleObject(done, waitMs) != WAIT_OBJECT_0) {
      CancelIoEx(file->handle, &at);
      GetOverlappedResult(file->handle, &at, &wrote, TRUE);  // the cancelled write ends now
      written = false;
      break;
    }
    if (!GetOverlappedResult(file->handle, &at, &wrote, FALSE) || wrote == 0) {
      written = false;
      break;
    }
    offset += wrote;
    bytes += wrote;
    length -= wrote;
  }
  CloseHandle(done);
  return written;
}

void ReportTraceFileAtProcessEnd(const char* path, const char* what) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  const bool named = path[0] != '\0';
  for (const char* piece : {named ? "zelport: trace file " : "zelport: tracing", path, ": ", what, "\r\n"}) {
    (void)WriteFile(error, piece, static_cast<DWORD>(std::strlen(piece)), &wrote, nullptr);
  }
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

// Read from the process environment block rather than the C runtime's copy, so a value the
// application set with SetEnvironmentVariable counts too.
bool TraceVariable(std::string* value) {
  char small[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("ZELPORT_TRACE", small, sizeof small);
  if (length == 0) return false;
  if (length < sizeof small) {
    value->assign(small, length);
    return true;
  }
  std::string large(length, '\0');
  length = GetEnvironmentVariableA("ZELPORT_TRACE", large.data(), length);
  if (length == 0 || length >= large.size()) return false;
  large.resize(length);
  *value = large;
  return true;
}

}  // namespace zel
