// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "error_mode.h"

namespace zel::api {

ErrorMode ReadErrorMode() noexcept { return ErrorModeOf(std::getenv("ZELPORT_ERRORS")); }

}  // namespace zel::api
