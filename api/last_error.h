// SPDX-License-Identifier: MIT
// LastError: the error code behind ZelGetLastError. One value for the whole process by default;
// with ZELPORT_ERRORS=thread each thread reads the code of its own last call (error_mode.h).
#pragma once

#include <cstdint>

namespace zel::api {

// Stores the code; every exported function but ZelGetLastError leaves one.
void StoreLastError(uint32_t code) noexcept;
// The calling thread's last code with ZELPORT_ERRORS=thread (the process's last code while the
// thread has made no call); the process's last code otherwise.
uint32_t LoadLastError() noexcept;
// Puts the process's code back to ZEL_ERR_NOT_CALLED when the library is loaded. No thread's own
// code changes: loading the library is not a call.
void ResetLastErrorOnLoad() noexcept;

// Stores the code and turns it into the 1 / 0 result of an exported function.
int32_t Report(uint32_t code) noexcept;

}  // namespace zel::api
