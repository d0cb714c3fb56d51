// SPDX-License-Identifier: MIT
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

// A call's use of the connection behind a handle, for as long as the call runs: a close on
// another thread waits until it is given back, so the connection stays alive under the call.
// Empty for null, -1, a handle that is not in the HandleTable (never opened, or closed already)
// and one whose close has begun: such a handle is refused before anything is touched.
class HandleUse {
 public:
  explicit HandleUse(ZelHandle handle) noexcept;
  ~HandleUse();
  HandleUse(const HandleUse&) = delete;
  HandleUse& operator=(const HandleUse&) = delete;

  explicit operator bool() const noexcept { return connection_ != nullptr; }
  NFSSER& operator*() const noexcept { return *connection_; }
  NFSSER* operator->() const noexcept { return connection_; }

  // Both handle checks: ZEL_ERR_INVALID_ARG when empty, ZEL_ERR_LINK_LOST once the connection
  // is link-lost (NFSSER::LinkLost), else ZEL_OK.
  uint32_t Check() const noexcept;

 private:
  uintptr_t handle_;
  NFSSER* connection_;
};

}  // namespace zel::api
