// SPDX-License-Identifier: MIT
/* Uses the shared library as an application does: plain C, the public header, no internals.
 * Loading sets the error code to 99; the first calls need no board. */
#include <stdio.h>

#include "zelport.h"

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      return 1;                                                       \
    }                                                                 \
  } while (0)

int main(void) {
  uint8_t count = 0;
  CHECK(ZelGetLastError() == ZEL_ERR_NOT_CALLED);
  CHECK(ZelGetVersion() == 0x100);
  CHECK(ZelGetLastError() == ZEL_OK);
  CHECK(ZelReadWord(NULL, 0, NULL) == 0);
  CHECK(ZelGetLastError() == ZEL_ERR_INVALID_ARG);
  CHECK(ZelCloseHandle(NULL) == 0);
  CHECK(ZelGetLastError() == ZEL_ERR_NOT_OPEN);
  CHECK(ZelSearchBoard(NULL, NULL) == 0);
  CHECK(ZelGetLastError() == ZEL_ERR_INVALID_ARG);
  /* Whatever boards this machine has, counting succeeds. */
  CHECK(ZelCountDevice() >= -1);
  CHECK(ZelGetLastError() == ZEL_OK);
  CHECK(ZelSearchBoard(&count, NULL) == 1);
  printf("libzelport: version 0x%x, %d boards\n", (unsigned)ZelGetVersion(), (int)(int8_t)count);
  return 0;
}
