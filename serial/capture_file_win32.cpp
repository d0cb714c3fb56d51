// The capture file on Windows: opened with write sharing refused, which is the lock: a second
// process (or a second open in this one) fails with a sharing violation while the file is held.
#include <windows.h>

#include <string>

#include "capture_file.h"

namespace zel {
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

}  // namespace

CaptureOpen OpenCaptureFile(const std::string& path, CaptureFileHandle* file, std::string* reason) {
  // The sharing check comes before CREATE_ALWAYS empties the file, so a file another process
  // holds is refused untouched. One handle writes it, under one lock, so writes follow each other.
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    *reason = busy ? "another process is writing it" : SystemMessage(code);
    return busy ? CaptureOpen::kBusy : CaptureOpen::kFailed;
  }
  *file = reinterpret_cast<CaptureFileHandle>(handle);
  return CaptureOpen::kOpened;
}

bool AppendCaptureFile(CaptureFileHandle file, const uint8_t* bytes, size_t length, std::string* reason) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  while (length > 0) {
    const DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD wrote = 0;
    if (!WriteFile(handle, bytes, piece, &wrote, nullptr) || wrote == 0) {
      *reason = SystemMessage(GetLastError());
      return false;
    }
    bytes += wrote;
    length -= wrote;
  }
  return true;
}

void CloseCaptureFile(CaptureFileHandle file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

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
