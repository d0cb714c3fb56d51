// SPDX-License-Identifier: MIT
// HandleTable: the four slots that hold the open handles and their connections.
//
// A handle value is made when its connection enters a slot: the number of that entry, counted
// over the whole process from 1, times four, plus the slot number. So no two opens ever give the
// same value (the count never comes round: after 2^62 - 2 entries Add fails instead), the slot
// is found without a search, and the value is never null (the count starts at 1) nor all bits
// set (the last entry stays below it). A closed handle, or any value the library did not give
// out, matches no slot and is refused; it can never reach the board opened after it.
//
// The table is also what keeps a connection alive while calls use it. A call takes a use of its
// handle (Use) and gives it back when done (Unuse); a close first claims the handle (Claim), which
// only one caller can win and after which no new use starts, then waits until the running uses
// are given back. So a connection is freed only once no call is inside it, whichever threads
// call and close.
//
// A free slot holds the all-bits-set value, so Contains(kFreeSlot) is true while any slot is
// free, as callers of ZelCloseHandle see.
#pragma once

#include <array>
#include <condition_variable>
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
  // The connection of an open handle; null for any other value. Only a look: a caller that goes
  // on to use the connection takes a use instead, so that no close frees it meanwhile.
  NFSSER* Find(uintptr_t handle) const noexcept;
  // The connection of an open handle, not claimed by a close, with one more use counted; null
  // for any other value. Every non-null result is given back with Unuse.
  NFSSER* Use(uintptr_t handle) noexcept;
  void Unuse(uintptr_t handle) noexcept;
  // Claims an open handle for closing: null when no slot holds it or another close claimed it
  // first. The winner gets the connection once no use of it runs any more; from the claim on,
  // Use refuses the handle. The winner then either ends the claim with Release (the slot is
  // free, the connection is the winner's to destroy) or with Unclaim (the handle stays open).
  NFSSER* Claim(uintptr_t handle) noexcept;
  void Unclaim(uintptr_t handle) noexcept;
  void Release(uintptr_t handle) noexcept;

 private:
  struct Slot {
    uintptr_t handle = kFreeSlot;
    NFSSER* connection = nullptr;
    uint32_t uses = 0;     // calls running on the connection
    bool claimed = false;  // a close owns the handle: no new use starts
  };
  static_assert(sizeof(uintptr_t) >= 8, "handle values need 64 bits to stay unique for the process's life");

  // The slot an open handle would be in; kSlots for null and kFreeSlot.
  static size_t SlotOf(uintptr_t handle) noexcept;

  mutable std::mutex mutex_;        // handles of different boards may be opened from several threads
  std::condition_variable unused_;  // a claimed slot's last use was given back
  std::array<Slot, kSlots> slots_{};
  uint64_t entries_ = 0;  // entries made so far; the next one is number entries_ + 1
};

// The process-wide table of open handles; all slots free when the library is loaded.
HandleTable& OpenHandles() noexcept;

}  // namespace zel::api
