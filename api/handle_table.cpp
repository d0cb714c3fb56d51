#include "handle_table.h"

#include <algorithm>

namespace zel::api {

bool HandleTable::Add(uintptr_t handle) noexcept {
  std::lock_guard lock(mutex_);
  const auto slot = std::find(slots_.begin(), slots_.end(), kFreeSlot);
  if (slot == slots_.end()) return false;
  *slot = handle;
  return true;
}

bool HandleTable::Contains(uintptr_t handle) const noexcept {
  std::lock_guard lock(mutex_);
  return std::find(slots_.begin(), slots_.end(), handle) != slots_.end();
}

bool HandleTable::Remove(uintptr_t handle) noexcept {
  std::lock_guard lock(mutex_);
  const auto slot = std::find(slots_.begin(), slots_.end(), handle);
  if (slot == slots_.end()) return false;
  *slot = kFreeSlot;
  return true;
}

HandleTable& OpenHandles() noexcept {
  // Made on first use (thread-safe); not constant-initialised, as std::mutex is not on every
  // platform.
  static HandleTable table;
  return table;
}

}  // namespace zel::api
