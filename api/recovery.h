// SPDX-License-Identifier: MIT
// The recovery exchange that follows every request without answer.
#pragma once

#include "nfsser.h"

namespace zel::api {

// Tries to leave the board quiet: writes 0 to the word at 0x0504 and, when auto transfer is
// marked running, stops it (clearing AutoTransInterval when that succeeds). One attempt each,
// no retry. True when the last attempt made succeeded. Makes no link test (the link is lost
// already) and leaves LastError alone.
bool RecoverConnection(NFSSER& connection) noexcept;

}  // namespace zel::api
