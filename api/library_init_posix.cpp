// SPDX-License-Identifier: MIT
// The library's load-time entry point off Windows: loading sets LastError to 99 and does
// nothing else (no board is opened or closed here).
#include "last_error.h"
#include "zelport.h"

namespace {

[[gnu::constructor]] void ResetOnLoad() { zel::api::ResetLastErrorOnLoad(); }

}  // namespace
