// HandleTable: the four slots that hold the open handles. A free slot holds the all-bits-set
// value, so Contains(kFreeSlot) is true while any slot is free, as callers of ZelCloseHandle see.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zel::api {

class HandleTable {
 public:
  static constexpr size_t kSlots = 4;
  static constexpr uintptr_t kFreeSlot = ~uintptr_t{0};

  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Stores the handle in the first free slot, searching from slot 0; false when none is free.
  bool Add(uintptr_t handle) noexcept;
  // True when any slot equals the handle.
  bool Contains(uintptr_t handle) const noexcept;
  // Frees the first slot that equals the handle; false when none does.
  bool Remove(uintptr_t handle) noexcept;

 private:
  mutable std::mutex mutex_;  // handles of different boards may be opened from several threads
  std::array<uintptr_t, kSlots> slots_{kFreeSlot, kFreeSlot, kFreeSlot, kFreeSlot};
};

// The process-wide table of open handles; all slots free when the library is loaded.
HandleTable& OpenHandles() noexcept;

}  // namespace zel::api
