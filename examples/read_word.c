// SPDX-License-Identifier: MIT
/* Opens the first board and reads the word at address 0x0000. */
#include <stdio.h>
#include <zelport.h>

/* Says what failed: the code, its constant's name and its one-line meaning. */
static void report(const char* what) {
  uint32_t code = ZelGetLastError();
  const char* meaning = NULL;
  const char* name = ZelErrorName(code, &meaning); /* fills meaning, so call it first */
  fprintf(stderr, "%s: error %u, %s: %s\n", what, (unsigned)code, name ? name : "?", meaning);
}

int main(void) {
  ZelHandle board = ZelOpenHandle(0);
  if (board == ZEL_INVALID_HANDLE) {
    report("no board");
    return 1;
  }
  uint16_t word = 0;
  int ok = ZelReadWord(board, 0x0000, &word);
  if (ok)
    printf("word at 0x0000: 0x%04X\n", word);
  else
    report("read failed");
  ZelCloseHandle(board);
  return ok ? 0 : 1;
}
