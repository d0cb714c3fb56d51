/*
 * Asks isatty, which returns 1 only for a terminal's descriptor.
 */
#include <unistd.h>

#include "terminal.h"

namespace zelctl {

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace zelctl
