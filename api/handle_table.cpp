// SPDX-License-Identifier: MIT
#include "handle_table.h"

namespace zel::api {
namespace {

// The last entry number whose value stays below kFreeSlot: (2^62 - 1) * 4 + 3 would be all bits.
constexpr uint64_t kLastEntry = (uint64_t{1} << 62) - 2;

}  // namespace

size_t HandleTable::SlotOf(uintptr_t handle) noexcept {
  if (handle == 0 || handle == kFreeSlot) return kSlots;
  return static_cast<size_t>(handle % kSlots);
}

uintptr_t HandleTable::Add(NFSSER* connection) noexcept {
  std::lock_guard lock(mutex_);
  if (entries_ >= kLastEntry) return kFreeSlot;
  for (size_t slot = 0; slot < kSlots; ++slot) {
    if (slots_[slot].handle != kFreeSlot) continue;
    ++entries_;
    const uintptr_t handle = static_cast<uintptr_t>(entries_) * kSlots + slot;
    slots_[slot] = {handle, connection, 0, false};
    return handle;
  }
  return kFreeSlot;
}

bool HandleTable::Contains(uintptr_t handle) const noexcept {
  std::lock_guard lock(mutex_);
  for (const Slot& slot : slots_) {
    if (slot.handle == handle) return true;
  }
  return false;
}

NFSSER* HandleTable::Find(uintptr_t handle) const noexcept {
  const size_t slot = SlotOf(handle);
  if (slot == kSlots) return nullptr;
  std::lock_guard lock(mutex_);
  return slots_[slot].handle == handle ? slots_[slot].connection : nullptr;
}

NFSSER* HandleTable::Use(uintptr_t handle) noexcept {
  const size_t slot = SlotOf(handle);
  if (slot == kSlots) return nullptr;
  std::lock_guard lock(mutex_);
  Slot& entry = slots_[slot];
  if (entry.handle != handle || entry.claimed) return nullptr;
  ++entry.uses;
  return entry.connection;
}

void HandleTable::Unuse(uintptr_t handle) noexcept {
  const size_t slot = SlotOf(handle);
  if (slot == kSlots) return;
  std::lock_guard lock(mutex_);
  Slot& entry = slots_[slot];
  if (entry.handle != handle || entry.uses == 0) return;
  // A close waiting on this slot learns it may go on; notified under the lock so that the
  // waiter cannot miss it.
  if (--entry.uses == 0 && entry.claimed) unused_.notify_all();
}

NFSSER* HandleTable::Claim(uintptr_t handle) noexcept {
  const size_t slot = SlotOf(handle);
  if (slot == kSlots) return nullptr;
  std::unique_lock lock(mutex_);
  Slot& entry = slots_[slot];
  if (entry.handle != handle || entry.claimed) return nullptr;
  entry.claimed = true;
  // The slot stays taken meanwhile, so no open can enter another connection in it. A use runs at
  // most one exchange, which ends on its own within the connection's time-out.
  unused_.wait(lock, [&entry] { return entry.uses == 0; });
  return entry.connection;
}

void HandleTable::Unclaim(uintptr_t handle) noexcept {
  const size_t slot = SlotOf(handle);
  if (slot == kSlots) return;
  std::lock_guard lock(mutex_);
  if (slots_[slot].handle == handle) slots_[slot].claimed = false;
}

void HandleTable::Release(uintptr_t handle) noexcept {
  const size_t slot = SlotOf(handle);
  if (slot == kSlots) return;
  std::lock_guard lock(mutex_);
  if (slots_[slot].handle == handle) slots_[slot] = Slot{};
}

HandleTable& OpenHandles() noexcept {
  // Made on first use (thread-safe); not constant-initialised, as std::mutex is not on every
  // platform.
  static HandleTable table;
  return table;
}

}  // namespace zel::api
