// The checks every handle-taking function makes before its own arguments.
#pragma once

#include <cstdint>

#include "nfsser.h"
#include "zelport.h"

namespace zel::api {

// A handle is a value the HandleTable made, not an address (handle_table.h).
inline uintptr_t HandleValue(ZelHandle handle) noexcept { return reinterpret_cast<uintptr_t>(handle); }
inline ZelHandle HandleOfValue(uintptr_t value) noexcept { return reinterpret_cast<ZelHandle>(value); }

// Null and the all-bits-set value are never handles.
bool IsNullOrInvalid(ZelHandle handle) noexcept;

// The connection behind an open handle; null for null, -1, and a handle that is not in the
// HandleTable (never opened, or closed already), so a stale handle never reaches freed memory.
NFSSER* OpenConnection(ZelHandle handle) noexcept;

// ZEL_ERR_LINK_LOST once the connection is link-lost (NFSSER::LinkLost), else ZEL_OK.
uint32_t CheckLink(NFSSER& connection) noexcept;

// Both handle checks: ZEL_ERR_INVALID_ARG unless the handle is open, then the link test.
// On ZEL_OK, *connection is the handle's connection.
uint32_t CheckHandle(ZelHandle handle, NFSSER** connection) noexcept;

}  // namespace zel::api
