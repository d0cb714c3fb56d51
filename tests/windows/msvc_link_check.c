// SPDX-License-Identifier: MIT
/* zelport.dll as a program made with Microsoft's tools uses it: compiled for the MSVC target
 * (clang --target=x86_64-pc-windows-msvc) and linked by lld-link against lib/zelport.lib from the
 * package, nothing else of zelport's. It has no C runtime (msvc_check_output.h says why, and how
 * it prints); zelport.h itself needs only <stdint.h>, which the compiler brings.
 * scripts/windows-msvc-link.sh builds it and runs it under wine. */
#include <zelport.h>

#include "msvc_check_output.h"

void mainCRTStartup(void) {
  /* Loading the DLL sets the last error to 99 and calls nothing. */
  Check(ZelGetLastError() == ZEL_ERR_NOT_CALLED, "ZelGetLastError is 99 before any call");
  const int32_t version = ZelGetVersion();
  Print("     ZelGetVersion: ");
  PrintNumber((uint32_t)version);
  Print("\r\n");
  Check(version == 0x100 && ZelGetLastError() == ZEL_OK, "ZelGetVersion is 0x100 and succeeds");
  /* An index no board can have fails with the reason left behind. */
  Check(ZelOpenHandle(-1) == ZEL_INVALID_HANDLE && ZelGetLastError() == ZEL_ERR_NO_BOARD,
        "ZelOpenHandle(-1) fails with ZEL_ERR_NO_BOARD");
  Finish();
}
