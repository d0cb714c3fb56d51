// SPDX-License-Identifier: MIT
// ZELPORT_ERRORS=thread through the DLL, set as a host such as Python sets it: in the process's
// environment at run time, after the C runtime took its copy. Two threads fail with different
// codes and each reads its own; a thread that made no call reads the last code of any. Prints
// "PASSED: 0 failures" or what differed, with exit status 1.
#include <windows.h>

#include <stdio.h>
#include <zelport.h>

static HANDLE firstFailed, secondFailed, firstSucceeded;
static uint32_t firstAfterSecond, secondAfterFirst, bystanderBetween, bystanderAfter;

static DWORD WINAPI Bystander(LPVOID out) {
  *(uint32_t*)out = ZelGetLastError();
  return 0;
}

static uint32_t ReadFromAFreshThread(void) {
  uint32_t code = 0;
  HANDLE thread = CreateThread(NULL, 0, Bystander, &code, 0, NULL);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return code;
}

static DWORD WINAPI First(LPVOID unused) {
  (void)unused;
  uint16_t word = 0;
  ZelReadWord(NULL, 0, &word);  // refused: ZEL_ERR_INVALID_ARG
  SetEvent(firstFailed);
  WaitForSingleObject(secondFailed, INFINITE);
  firstAfterSecond = ZelGetLastError();
  bystanderBetween = ReadFromAFreshThread();
  ZelGetVersion();  // ZEL_OK
  SetEvent(firstSucceeded);
  return 0;
}

static DWORD WINAPI Second(LPVOID unused) {
  (void)unused;
  WaitForSingleObject(firstFailed, INFINITE);
  ZelCloseHandle(NULL);  // ZEL_ERR_NOT_OPEN
  SetEvent(secondFailed);
  WaitForSingleObject(firstSucceeded, INFINITE);
  secondAfterFirst = ZelGetLastError();
  return 0;
}

static int failures;

static void Expect(const char* what, uint32_t got, uint32_t wanted) {
  if (got == wanted) return;
  printf("FAIL %s: %u, not %u\n", what, (unsigned)got, (unsigned)wanted);
  ++failures;
}

int main(void) {
  SetEnvironmentVariableA("ZELPORT_ERRORS", "thread");
  firstFailed = CreateEventA(NULL, TRUE, FALSE, NULL);
  secondFailed = CreateEventA(NULL, TRUE, FALSE, NULL);
  firstSucceeded = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE threads[2] = {CreateThread(NULL, 0, First, NULL, 0, NULL),
                       CreateThread(NULL, 0, Second, NULL, 0, NULL)};
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  bystanderAfter = ReadFromAFreshThread();
  Expect("the first thread's own code", firstAfterSecond, ZEL_ERR_INVALID_ARG);
  Expect("the second thread's own code", secondAfterFirst, ZEL_ERR_NOT_OPEN);
  Expect("a thread without calls, between", bystanderBetween, ZEL_ERR_NOT_OPEN);
  Expect("a thread without calls, after", bystanderAfter, ZEL_OK);
  printf("%s: %d failure%s\n", failures == 0 ? "PASSED" : "FAILED", failures, failures == 1 ? "" : "s");
  return failures == 0 ? 0 : 1;
}
