// SPDX-License-Identifier: MIT
/* zelport.dll as an application uses it: C, the public header, the import library. It checks the
 * first calls of a fresh process and that every ordinal of zelport.def reaches its function.
 * Usage: zel_windows_smoke [expected board count]   (default 0: wine lists no USB boards) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "zelport.h"

static int failures = 0;

static void Check(int ok, const char* what) {
  printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

/* The export table in ordinal order, from 10 on. */
static const char* const kExports[] = {
    "ZelGetVersion",    "ZelGetLastError", "ZelCountDevice",       "ZelStartAutoTrans",
    "ZelStopAutoTrans", "ZelOpenHandle",   "ZelCloseHandle",       "ZelReadWord",
    "ZelWriteWord",     "ZelReadProtect",  "ZelWriteProtect",      "ZelReadGM",
    "ZelReadMFR",       "ZelReadData",     "ZelWriteData",         "ZelReadByte",
    "ZelWriteByte",     "ZelBoardID",      "ZelSearchBoard",       "ZelSetWaitTimeMs_WaitCount",
    "ZelSetTimeOutMs",  "ZelResetVLK",     "ZelGetFirmwareVersion"};

int main(int argc, char** argv) {
  const int32_t expectedCount = argc > 1 ? (int32_t)atoi(argv[1]) : 0;

  /* Before anything else: the entry point set the error code when the DLL was attached. */
  Check(ZelGetLastError() == ZEL_ERR_NOT_CALLED, "ZelGetLastError() is 99 before any other call");
  Check(ZelGetVersion() == 0x100, "ZelGetVersion() is 0x100");
  Check(ZelGetLastError() == ZEL_OK, "ZelGetVersion() leaves the error code 0");

  const int32_t count = ZelCountDevice();
  printf("     ZelCountDevice() = %d\n", (int)count);
  Check(count == expectedCount, "ZelCountDevice() counts the expected boards");
  Check(ZelGetLastError() == ZEL_OK, "ZelCountDevice() leaves the error code 0");

  /* Arguments are refused before any board is looked for. */
  uint16_t word = 0;
  Check(ZelReadWord(NULL, 0, &word) == 0 && ZelGetLastError() == ZEL_ERR_INVALID_ARG,
        "ZelReadWord(NULL, ...) fails with 4");
  if (expectedCount == 0) {
    Check(ZelOpenHandle(0) == ZEL_INVALID_HANDLE && ZelGetLastError() == ZEL_ERR_NO_BOARD,
          "ZelOpenHandle(0) without boards fails with 1");
  }

  HMODULE dll = GetModuleHandleA("zelport.dll");
  Check(dll != NULL, "zelport.dll is loaded");
  if (dll != NULL) {
    int ordinalsOk = 1;
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
      FARPROC byName = GetProcAddress(dll, kExports[i]);
      FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(10 + i));
      if (byName == NULL || byName != byOrdinal) {
        printf("     ordinal %u does not lead to %s\n", (unsigned)(10 + i), kExports[i]);
        ordinalsOk = 0;
      }
    }
    Check(ordinalsOk, "ordinals 10 to 32 lead to the 23 functions in table order");
    Check(
        GetProcAddress(dll, MAKEINTRESOURCEA(9)) == NULL && GetProcAddress(dll, MAKEINTRESOURCEA(33)) == NULL,
        "no export below ordinal 10 or above 32");
  }

  printf("%s: %d failure(s)\n", failures == 0 ? "PASSED" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
