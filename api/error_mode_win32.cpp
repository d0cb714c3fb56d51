// SPDX-License-Identifier: MIT
// Read from the process environment block rather than the C runtime's copy: a host (Python
// among them) may set the variable at run time, after this DLL's runtime took its copy.
#include <windows.h>

#include "error_mode.h"

namespace zel::api {

ErrorMode ReadErrorMode() noexcept {
  char value[16];  // longer than any value that means something
  const DWORD length = GetEnvironmentVariableA("ZELPORT_ERRORS", value, sizeof value);
  if (length == 0 || length >= sizeof value) return ErrorMode::kProcess;
  return ErrorModeOf(value);
}

}  // namespace zel::api
