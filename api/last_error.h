// SPDX-License-Identifier: MIT
// LastError: the process-wide error code behind ZelGetLastError.
#pragma once

#include <cstdint>

namespace zel::api {

// Stores the code; every exported function but ZelGetLastError leaves one.
void StoreLastError(uint32_t code) noexcept;
uint32_t LoadLastError() noexcept;

// Stores the code and turns it into the 1 / 0 result of an exported function.
int32_t Report(uint32_t code) noexcept;

}  // namespace zel::api
