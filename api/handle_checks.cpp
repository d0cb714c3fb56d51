// SPDX-License-Identifier: MIT
#include "handle_checks.h"

#include "handle_table.h"

namespace zel::api {

// Ties a use of a connection to a scope: construction takes it, destruction gives it back, and
// Check must return ZEL_OK before a caller dereferences it.
bool IsNullOrInvalid(ZelHandle handle) noexcept { return handle == nullptr || handle == ZEL_INVALID_HANDLE; }

// handle_ is declared before connection_, so it is set when Use reads it.
HandleUse::HandleUse(ZelHandle handle) noexcept
    : handle_(HandleValue(handle)),
      connection_(IsNullOrInvalid(handle) ? nullptr : OpenHandles().Use(handle_)) {}

HandleUse::~HandleUse() {
  if (connection_ != nullptr) OpenHandles().Unuse(handle_);
}

uint32_t HandleUse::Check() const noexcept {
  if (connection_ == nullptr) return ZEL_ERR_INVALID_ARG;
  return connection_->LinkLost() ? ZEL_ERR_LINK_LOST : ZEL_OK;
}

}  // namespace zel::api
