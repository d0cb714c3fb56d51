// SPDX-License-Identifier: MIT
/* zelport.h's error-name table from plain C: each code's name is its macro's own name, every
 * code has a meaning, and codes the header does not define have no name. */
#include <stdio.h>
#include <string.h>

#include "zelport.h"

static int failures = 0;
static unsigned named = 0;

static void Expect(uint32_t code, const char* macro) {
  const char* meaning = NULL;
  const char* name = ZelErrorName(code, &meaning);
  ++named;
  if (name == NULL || strcmp(name, macro) != 0 || meaning == NULL || meaning[0] == '\0' ||
      meaning[strlen(meaning) - 1] == '.' || strchr(meaning, '\n') != NULL) {
    fprintf(stderr, "%s (%u): name %s, meaning \"%s\"\n", macro, (unsigned)code, name ? name : "NULL",
            meaning ? meaning : "NULL");
    ++failures;
  }
}

/* The macro's spelling and its value, from one mention. */
#define EXPECT_CODE(macro) Expect(macro, #macro)

int main(void) {
  const char* meaning = NULL;
  unsigned code;
  unsigned found = 0;
  EXPECT_CODE(ZEL_OK);
  EXPECT_CODE(ZEL_ERR_NO_BOARD);
  EXPECT_CODE(ZEL_ERR_OPEN_FAILED);
  EXPECT_CODE(ZEL_ERR_NOT_OPEN);
  EXPECT_CODE(ZEL_ERR_INVALID_ARG);
  EXPECT_CODE(ZEL_ERR_COMM);
  EXPECT_CODE(ZEL_ERR_AUTO_RUNNING);
  EXPECT_CODE(ZEL_ERR_AUTO_STOPPED);
  EXPECT_CODE(ZEL_ERR_TIMEOUT);
  EXPECT_CODE(ZEL_ERR_TIMEOUT_FATAL);
  EXPECT_CODE(ZEL_ERR_LINK_LOST);
  EXPECT_CODE(ZEL_ERR_BAD_FIRMWARE);
  EXPECT_CODE(ZEL_ERR_SEQUENCE);
  EXPECT_CODE(ZEL_ERR_NOT_CALLED);
  /* No other value has a name (the Python package's test holds the list above to the header's
   * #defines), and an unknown code still gets a meaning. */
  for (code = 0; code < 1000; ++code) found += ZelErrorName(code, NULL) != NULL;
  if (found != named) {
    fprintf(stderr, "%u codes have a name, %u expected\n", found, named);
    ++failures;
  }
  if (ZelErrorName(5, &meaning) != NULL || meaning == NULL || strcmp(meaning, "unknown error code") != 0) {
    fprintf(stderr, "code 5 has a name or no meaning\n");
    ++failures;
  }
  if (ZelErrorName(0xFFFFFFFFu, NULL) != NULL) ++failures;
  if (failures == 0) printf("%u error names agree with their macros\n", named);
  return failures == 0 ? 0 : 1;
}
