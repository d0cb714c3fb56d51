// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "counted_boards.h"

namespace zel {

bool ReadCountsPerThread() noexcept { return CountsPerThreadFor(std::getenv(kDiscoveryModeVariable)); }

}  // namespace zel
