// SPDX-License-Identifier: MIT
// The probe on Windows: CreateFile as the library opens a port (no sharing), then GetCommState,
// closed at once. A handle that is no serial line does not count as opened: wine hands out such a
// handle for a configured COM port whose Unix device is gone.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "listed_file.h"
#include "port_probe.h"

namespace zel::events {
namespace {

std::string SystemMessage(DWORD code) {
  char text[256];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return message;
}

}  // namespace

std::optional<std::string> ProbePort(const std::string& location) {
  // COM10 and above open only through the device namespace, as the library opens them.
  const std::string path =
      IsComName(location) && location.rfind("\\\\.\\", 0) != 0 ? "\\\\.\\" + location : location;
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
  DCB line{};
  line.DCBlength = sizeof line;
  const bool serial = GetCommState(file, &line) != 0;
  CloseHandle(file);
  if (!serial) return std::string("not a serial port");
  return std::nullopt;
}

}  // namespace zel::events
