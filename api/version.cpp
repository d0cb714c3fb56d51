// SPDX-License-Identifier: MIT
// The two functions that need no board.
#include "last_error.h"
#include "zelport.h"

namespace {

// Packed as (major << 8) | (minor << 4) | patch, each field masked to its width.
constexpr int32_t PackVersion(uint32_t major, uint32_t minor, uint32_t patch) {
  return static_cast<int32_t>(((major & 0xFFu) << 8) | ((minor & 0xFu) << 4) | (patch & 0xFu));
}

constexpr int32_t kLibraryVersion = PackVersion(1, 0, 0);
static_assert(kLibraryVersion == 0x100);

}  // namespace

extern "C" {

int32_t ZelGetVersion(void) {
  zel::api::StoreLastError(ZEL_OK);
  return kLibraryVersion;
}

uint32_t ZelGetLastError(void) { return zel::api::LoadLastError(); }

}  // extern "C"
