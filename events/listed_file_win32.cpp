// SPDX-License-Identifier: MIT
// Listed files on Windows: a COM name is there while the system defines the port's name (a USB
// serial driver defines it when the device starts and removes it when the device goes), a path
// outside the device namespace while its file exists. Other device-namespace paths (\\.\pipe\...,
// \\?\usb#...) cannot be looked at without opening them, so they are present from the start.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "listed_file.h"
#include "location.h"

namespace zel::events {
namespace {

// \\.\NAME or \\?\NAME, with either kind of slash.
bool InDeviceNamespace(const std::string& location) {
  const auto slash = [](char c) { return c == '\\' || c == '/'; };
  return location.size() >= 4 && slash(location[0]) && slash(location[1]) &&
         (location[2] == '.' || location[2] == '?') && slash(location[3]);
}

// Room for the targets of one DOS device name; a name with more targets than fit is defined all
// the same (QueryDosDevice then fails with ERROR_INSUFFICIENT_BUFFER).
constexpr DWORD kTargetChars = 1024;

}  // namespace

bool IsWatchedFile(const std::string& location) {
  if (ParseLocation(location.c_str()).kind != LocationKind::Device) return false;
  return IsComName(location) || !InDeviceNamespace(location);
}

bool FileIsPresent(const std::string& location) {
  if (IsComName(location)) {
    const std::string name = location.rfind("\\\\.\\", 0) == 0 ? location.substr(4) : location;
    char targets[kTargetChars];
    return QueryDosDeviceA(name.c_str(), targets, kTargetChars) != 0 ||
           GetLastError() == ERROR_INSUFFICIENT_BUFFER;
  }
  // Not std::filesystem::exists: a device file (wine's view of a Unix pseudo-terminal) has no
  // attributes to give (ERROR_INVALID_PARAMETER) and is there all the same. Only "no such file"
  // and "no such folder" mean it is not.
  if (GetFileAttributesA(location.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

}  // namespace zel::events
