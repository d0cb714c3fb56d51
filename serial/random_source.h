// SPDX-License-Identifier: MIT
// Unpredictable numbers from the operating system's random source.
#pragma once

#include <cstdint>

namespace zel {

// A number in 1..65535 that no other connection, in this process or another, can foresee: the
// first sequence number of a connection, so that an answer meant for an earlier session (which
// started elsewhere) is not taken for one of this session's.
uint16_t UnpredictableSequenceStart() noexcept;

}  // namespace zel
