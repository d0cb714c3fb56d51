// SPDX-License-Identifier: MIT
/* Opens the first board and reads the word at address 0x0000. */
#include <stdio.h>
#include <zelport.h>

int main(void) {
  ZelHandle board = ZelOpenHandle(0);
  uint16_t word = 0;
  const char* meaning = NULL;
  if (board == ZEL_INVALID_HANDLE) {
    uint32_t code = ZelGetLastError();
    fprintf(stderr, "no board: error %u, %s: %s\n", (unsigned)code, ZelErrorName(code, &meaning), meaning);
    return 1;
  }
  int ok = ZelReadWord(board, 0x0000, &word);
  if (ok)
    printf("word at 0x0000: 0x%04X\n", word);
  else
    fprintf(stderr, "read failed: error %u\n", (unsigned)ZelGetLastError());
  ZelCloseHandle(board);
  return ok ? 0 : 1;
}
