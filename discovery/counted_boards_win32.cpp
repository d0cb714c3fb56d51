// SPDX-License-Identifier: MIT
// Read from the process environment block rather than the C runtime's copy: a host (Python
// among them) may set the variable at run time, after this DLL's runtime took its copy.
#include <windows.h>

#include "counted_boards.h"

namespace zel {

bool ReadCountsPerThread() noexcept {
  char value[16];  // longer than any value that means something
  const DWORD length = GetEnvironmentVariableA(kDiscoveryModeVariable, value, sizeof value);
  if (length == 0 || length >= sizeof value) return false;
  return CountsPerThreadFor(value);
}

}  // namespace zel
