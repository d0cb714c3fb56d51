// SPDX-License-Identifier: MIT
// A traced program that returns from main with its board still open, as programs do: with
// ZELPORT_TRACE set, every request it made and every answer it got must be in the capture once
// the process is gone. Usage: zel_trace_left_open READS. Prints "requests N" (the open's query
// and the reads), or a failure and exit status 1.
#include <stdio.h>
#include <stdlib.h>
#include <zelport.h>

int main(int argc, char** argv) {
  const int reads = argc > 1 ? atoi(argv[1]) : 200;
  ZelHandle board = ZelOpenHandle(0);
  if (board == ZEL_INVALID_HANDLE) {
    fprintf(stderr, "open failed: %u\n", (unsigned)ZelGetLastError());
    return 1;
  }
  // Said first, so that the process ends right after its last answer, while that is still queued.
  printf("requests %d\n", reads + 1);
  fflush(stdout);
  for (int i = 0; i < reads; ++i) {
    uint16_t word = 0;
    if (!ZelReadWord(board, (uint32_t)(0x0100 + 2 * (i % 64)), &word)) {
      fprintf(stderr, "read %d failed: %u\n", i, (unsigned)ZelGetLastError());
      return 1;
    }
  }
  return 0;  // the board stays open: the library writes its queued records as the process ends
}
