// SPDX-License-Identifier: MIT
// Word access on a checked connection, shared by the byte functions, the chip reset and the
// board id. They return a LastError code and make no handle checks of their own.
#pragma once

#include <cstdint>

#include "nfsser.h"

namespace zel::api {

// Reads the word at an even address below 0x2400 (destination required) or the identity word
// at 0x3F02 (destination may be null); any other address gives ZEL_ERR_INVALID_ARG.
uint32_t ReadWordOn(NFSSER& connection, uint32_t address, uint16_t* destination) noexcept;

// Writes the word at an even address below 0x2400 or at 0x3F00; otherwise ZEL_ERR_INVALID_ARG.
uint32_t WriteWordOn(NFSSER& connection, uint32_t address, uint16_t value) noexcept;

}  // namespace zel::api
