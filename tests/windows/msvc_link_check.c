// SPDX-License-Identifier: MIT
/* zelport.dll as a program made with Microsoft's tools uses it: compiled for the MSVC target
 * (clang --target=x86_64-pc-windows-msvc) and linked by lld-link against lib/zelport.lib from the
 * package, nothing else of zelport's. No MSVC headers or C runtime exist on the build machine, so
 * the program declares the three kernel32 functions it needs and has its own entry point; zelport.h
 * itself needs only <stdint.h>, which the compiler brings. scripts/windows-msvc-link.sh builds it
 * and runs it under wine; it prints PASSED or FAILED and exits with the number of failures. */
#include <zelport.h>

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static void Print(const char* text) {
  unsigned long length = 0;
  unsigned long written = 0;
  while (text[length] != '\0') ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void PrintNumber(uint32_t value) {
  char digits[11];
  int at = 10;
  digits[at] = '\0';
  do {
    digits[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Print(digits + at);
}

static unsigned failures = 0;

static void Check(int ok, const char* what) {
  Print(ok ? "ok   " : "FAIL ");
  Print(what);
  Print("\r\n");
  if (!ok) ++failures;
}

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
  Print(failures == 0 ? "PASSED: " : "FAILED: ");
  PrintNumber(failures);
  Print(" failure(s)\r\n");
  ExitProcess(failures);
}
