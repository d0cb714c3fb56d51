// SPDX-License-Identifier: MIT
// Counting, opening, closing and searching boards; the board id and the firmware version.
#include <cstdint>

#include "auto_transfer.h"
#include "enum_board.h"
#include "exchange.h"
#include "handle_checks.h"
#include "handle_table.h"
#include "last_error.h"
#include "memory_access.h"
#include "wire_format.h"
#include "zelport.h"

using namespace zel;
using namespace zel::api;

namespace {

constexpr int32_t kMaxBoards = 4;
constexpr int32_t kHighestFirmwareVersion = 0x199;
constexpr uint8_t kSearchOpenFailed = 0x80;
constexpr uint8_t kSearchNoId = 0xFF;

// Ends a connection that was opened but is not handed out.
void Release(NFSSER* connection) noexcept {
  connection->DisConnect();
  NFSSER::Destroy(connection);
}

// GET_VERSION on a connection that passed the handle checks.
uint32_t QueryFirmwareVersion(NFSSER& connection, int32_t* version) noexcept {
  uint8_t data[wire::kVersionDataLength] = {};
  const uint32_t code =
      RunExchange(connection, {wire::GET_VERSION, wire::kVersionDataLength, wire::kVersionDataLength}, data,
                  sizeof data, [](FrameProtocol* fp) { return GetVersion(fp); });
  // Twelve bits: data byte 0, then the low four bits of data byte 1.
  if (code == ZEL_OK) *version = data[0] | ((data[1] & 0x0F) << 8);
  return code;
}

}  // namespace

extern "C" {

int32_t ZelCountDevice(void) {
  int32_t count = 0;
  EnumBoard(-1, &count);
  StoreLastError(ZEL_OK);
  return count > kMaxBoards ? -1 : count;
}

ZelHandle ZelOpenHandle(int32_t index) {
  NFSSER* connection = EnumBoard(index, nullptr);  // the count is not needed here
  if (connection == kEnumOpenFailed) {
    StoreLastError(ZEL_ERR_OPEN_FAILED);
    return ZEL_INVALID_HANDLE;
  }
  if (connection == nullptr) {
    StoreLastError(ZEL_ERR_NO_BOARD);
    return ZEL_INVALID_HANDLE;
  }
  // A failed query leaves its own code (6, 9, 10 or 13). There is no link test first, so an open
  // never reports 11: a new connection is link-lost only when its device vanished since it was
  // opened, and then the query gives up at once and reports 10, as for any silent board (a
  // network server that hangs up at once is the exception below).
  int32_t version = -1;
  uint32_t code = QueryFirmwareVersion(*connection, &version);
  // A server that hangs up before the board's first answer turned this client away: ser2net
  // does so, after a line of text, while another client holds the board. The board could not be
  // opened, as a local port held by another program cannot.
  if (code != ZEL_OK && connection->NetworkPeerGone()) code = ZEL_ERR_OPEN_FAILED;
  if (code == ZEL_OK && (version == 0 || version > kHighestFirmwareVersion)) code = ZEL_ERR_BAD_FIRMWARE;
  uintptr_t handle = HandleTable::kFreeSlot;
  if (code == ZEL_OK) {
    handle = OpenHandles().Add(connection);
    if (handle == HandleTable::kFreeSlot) code = ZEL_ERR_OPEN_FAILED;
  }
  if (code != ZEL_OK) {
    Release(connection);
    StoreLastError(code);
    return ZEL_INVALID_HANDLE;
  }
  StoreLastError(ZEL_OK);
  return HandleOfValue(handle);
}

int32_t ZelCloseHandle(ZelHandle handle) {
  // The table lookup comes first: -1 matches a free slot and then fails with 4 below.
  if (!OpenHandles().Contains(HandleValue(handle))) return Report(ZEL_ERR_NOT_OPEN);
  if (IsNullOrInvalid(handle)) return Report(ZEL_ERR_INVALID_ARG);
  // The claim is the gate: of closes racing on one handle exactly one gets the connection, the
  // others are refused as for a closed handle. The claim waits for calls running on other threads
  // to finish; calls that come later are refused.
  NFSSER* connection = OpenHandles().Claim(HandleValue(handle));
  if (connection == nullptr) return Report(ZEL_ERR_NOT_OPEN);
  // A failed stop leaves the handle open with the stop's code. A link-lost connection has no link
  // to send the stop over (its stop would fail with 11 for good and the handle, its port and its
  // reader would stay until the process ends), so it closes without one.
  if (connection->AutoTransInterval != 0 && !connection->LinkLost()) {
    const uint32_t code = StopAutoTransferOn(*connection);
    if (code != ZEL_OK) {
      OpenHandles().Unclaim(HandleValue(handle));
      return Report(code);
    }
  }
  // No call uses the connection any more. The slot stays taken until the port is closed, then is
  // free before the memory goes.
  connection->DisConnect();
  OpenHandles().Release(HandleValue(handle));
  NFSSER::Destroy(connection);
  return Report(ZEL_OK);
}

int32_t ZelSearchBoard(uint8_t* count, uint8_t* ids) {
  if (count == nullptr) return Report(ZEL_ERR_INVALID_ARG);
  const int32_t boards = ZelCountDevice();  // -1 for five or more: then nothing is opened
  if (ids != nullptr) {
    for (int32_t i = 0; i < kMaxBoards; ++i) ids[i] = kSearchNoId;
    for (int32_t i = 0; i < boards; ++i) {
      const ZelHandle board = ZelOpenHandle(i);
      if (IsNullOrInvalid(board)) {
        if (ZelGetLastError() == ZEL_ERR_OPEN_FAILED) ids[i] = kSearchOpenFailed;
        continue;
      }
      const uint8_t id = static_cast<uint8_t>(ZelBoardID(board));
      if (id == kSearchNoId) {
        // The id read failed: report its code, not that of the close.
        const uint32_t code = ZelGetLastError();
        ZelCloseHandle(board);
        StoreLastError(code);
        return 0;
      }
      ids[i] = id & 3;
      ZelCloseHandle(board);
    }
  }
  *count = static_cast<uint8_t>(boards);
  return Report(ZEL_OK);
}

int32_t ZelBoardID(ZelHandle handle) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  uint16_t word = 0;
  if (code == ZEL_OK) code = ReadWordOn(*connection, wire::kIdentityAddress, &word);
  StoreLastError(code);
  return code == ZEL_OK ? word & 3 : -1;
}

int32_t ZelGetFirmwareVersion(ZelHandle handle) {
  const HandleUse connection(handle);
  int32_t version = -1;
  uint32_t code = connection.Check();
  if (code == ZEL_OK) code = QueryFirmwareVersion(*connection, &version);
  StoreLastError(code);
  return code == ZEL_OK ? version : -1;
}

}  // extern "C"
