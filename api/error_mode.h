// SPDX-License-Identifier: MIT
// ZELPORT_ERRORS: whose last code ZelGetLastError reports. `thread` gives each thread the code of
// its own last call; unset, or any other value (`process` among them), keeps the one code of the
// whole process. Other values are ignored rather than refused: the variable cannot fail a call,
// and the default is what every caller written before it expects.
#pragma once

#include <cstdint>

namespace zel::api {

enum class ErrorMode : uint8_t { kProcess, kPerThread };

// The mode the environment asks for now (error_mode_posix.cpp, error_mode_win32.cpp).
ErrorMode ReadErrorMode() noexcept;
// The mode a value of ZELPORT_ERRORS asks for; null is an unset variable.
ErrorMode ErrorModeOf(const char* value) noexcept;

}  // namespace zel::api
