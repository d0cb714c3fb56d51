// SPDX-License-Identifier: MIT
/* Output for the programs that prove the import libraries as Microsoft's tools take them. No MSVC
 * headers or C runtime exist on the build machine, so a program declares the kernel32 functions it
 * needs and has its own entry point; this is what both programs print with. Each check prints a
 * line; Finish prints PASSED or FAILED and exits with the number of failures. */
#ifndef ZEL_MSVC_CHECK_OUTPUT_H
#define ZEL_MSVC_CHECK_OUTPUT_H

#include <stdint.h>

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

static __declspec(noreturn) void Finish(void) {
  Print(failures == 0 ? "PASSED: " : "FAILED: ");
  PrintNumber(failures);
  Print(" failure(s)\r\n");
  ExitProcess(failures);
}

#endif /* ZEL_MSVC_CHECK_OUTPUT_H */
