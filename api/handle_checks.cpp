#include "handle_checks.h"

#include "handle_table.h"

namespace zel::api {

bool IsNullOrInvalid(ZelHandle handle) noexcept { return handle == nullptr || handle == ZEL_INVALID_HANDLE; }

NFSSER* OpenConnection(ZelHandle handle) noexcept {
  if (IsNullOrInvalid(handle)) return nullptr;
  return OpenHandles().Find(HandleValue(handle));
}

uint32_t CheckLink(NFSSER& connection) noexcept { return connection.LinkLost() ? ZEL_ERR_LINK_LOST : ZEL_OK; }

uint32_t CheckHandle(ZelHandle handle, NFSSER** connection) noexcept {
  *connection = OpenConnection(handle);
  if (*connection == nullptr) return ZEL_ERR_INVALID_ARG;
  return CheckLink(**connection);
}

}  // namespace zel::api
