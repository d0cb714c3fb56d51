// HandleTable: the four slots that hold the open handles and their connections.
//
// A handle value is made when its connection enters a slot: the number of that entry, counted
// over the whole process from 1, times four, plus the slot number. So no two opens ever give the
// same value (the count never comes round: after 2^62 - 2 entries Add fails instead), the slot
// is found without a search, and the value is never null (the count starts at 1) nor all bits
// set (the last entry stays below it). A closed handle, or any value the library did not give
// out, matches no slot and is refused; it can never reach the board opened after it.
//
// A free slot holds the all-bits-set value, so Contains(kFreeSlot) is true while any slot is
// free, as callers of ZelCloseHandle see.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zel {
class NFSSER;
}

namespace zel::api {

class HandleTable {
 public:
  static constexpr size_t kSlots = 4;
  static constexpr uintptr_t kFreeSlot = ~uintptr_t{0};

  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Enters the connection in the first free slot, searching from slot 0, and returns the new
  // handle value; kFreeSlot when no slot is free (or the values have run out).
  uintptr_t Add(NFSSER* connection) noexcept;
  // True when any slot holds the value (kFreeSlot: when any slot is free).
  bool Contains(uintptr_t handle) const noexcept;
  // The connection of an open handle; null for any other value.
  NFSSER* Find(uintptr_t handle) const noexcept;
  // Frees the slot of an open handle and returns its connection; null when no slot holds it.
  NFSSER* Remove(uintptr_t handle) noexcept;

 private:
  struct Slot {
    uintptr_t handle = kFreeSlot;
    NFSSER* connection = nullptr;
  };
  static_assert(sizeof(uintptr_t) >= 8, "handle values need 64 bits to stay unique for the process's life");

  // The slot an open handle would be in; kSlots for null and kFreeSlot.
  static size_t SlotOf(uintptr_t handle) noexcept;

  mutable std::mutex mutex_;  // handles of different boards may be opened from several threads
  std::array<Slot, kSlots> slots_{};
  uint64_t entries_ = 0;  // entries made so far; the next one is number entries_ + 1
};

// The process-wide table of open handles; all slots free when the library is loaded.
HandleTable& OpenHandles() noexcept;

}  // namespace zel::api
