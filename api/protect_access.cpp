// SPDX-License-Identifier: MIT
// The board's protect table: 64 entries of 8 bytes, passed through unchanged.
#include "exchange.h"
#include "handle_checks.h"
#include "last_error.h"
#include "wire_format.h"
#include "zelport.h"

using namespace zel;
using namespace zel::api;

namespace {

// Must pass before the callers narrow the index to uint8_t for the request: 256 would become 0
// there and reach the first entry, while here it fails against the 64-entry limit.
bool IsValidEntry(uint16_t index, const uint8_t* buffer) {
  return index < wire::kProtectEntries && buffer != nullptr;
}

}  // namespace

extern "C" {

int32_t ZelReadProtect(ZelHandle handle, uint16_t index, uint8_t* destination) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  // Arguments are judged only once the handle has passed, so a null destination on a refused
  // handle keeps the code from Check.
  if (code == ZEL_OK && !IsValidEntry(index, destination)) code = ZEL_ERR_INVALID_ARG;
  if (code == ZEL_OK) {
    code = RunExchange(*connection, {wire::READ_PROTECT, wire::kProtectEntrySize, wire::kProtectEntrySize},
                       destination, wire::kProtectEntrySize,
                       [index](FrameProtocol* fp) { return ReadProtect(fp, static_cast<uint8_t>(index)); });
  }
  return Report(code);
}

int32_t ZelWriteProtect(ZelHandle handle, uint16_t index, const uint8_t* source) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  if (code == ZEL_OK && !IsValidEntry(index, source)) code = ZEL_ERR_INVALID_ARG;
  if (code == ZEL_OK) {
    // A write brings no data back, hence the zero sizes and null destination; the entry's bytes go
    // out through the captured source.
    code = RunExchange(
        *connection, {wire::WRITE_PROTECT, 0, 0}, nullptr, 0,
        [index, source](FrameProtocol* fp) { return WriteProtect(fp, static_cast<uint8_t>(index), source); });
  }
  return Report(code);
}

}  // extern "C"
