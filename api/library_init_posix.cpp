// SPDX-License-Identifier: MIT
// The library's load-time entry point off Windows: loading sets LastError to 99 and takes the
// descriptor of ZELPORT_INTERRUPT_FD for the loading thread's calls (call_interrupt.h); it does
// nothing else (no board is opened or closed here, no thread is started).
#include "call_interrupt.h"
#include "last_error.h"
#include "zelport.h"

namespace {

[[gnu::constructor]] void ResetOnLoad() {
  zel::api::ResetLastErrorOnLoad();
  zel::WatchInterruptsFromEnvironment();
}

}  // namespace
