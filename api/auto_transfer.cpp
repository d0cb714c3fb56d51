// SPDX-License-Identifier: MIT
// Auto transfer: the board streams snapshots; the library's view of it is AutoTransInterval.
#include "auto_transfer.h"

#include "exchange.h"
#include "handle_checks.h"
#include "last_error.h"
#include "wire_format.h"
#include "zelport.h"

using namespace zel;
using namespace zel::api;

namespace {

uint32_t StartAutoOn(NFSSER& connection, uint16_t interval) {
  if (connection.AutoTransInterval != 0) return ZEL_ERR_AUTO_RUNNING;
  if (interval < wire::kMinInterval || interval > wire::kMaxInterval) return ZEL_ERR_INVALID_ARG;

  Exchange exchange{};
  SendRequest(connection, exchange, nullptr, 0,
              [interval](FrameProtocol* fp) { return StartAuto(fp, interval); });
  if (exchange.engineResult == kRequestRefused) return ZEL_ERR_INVALID_ARG;
  // A start without answer may have reached the board: mark it running so that the recovery
  // exchange stops it.
  if (exchange.engineResult == kRequestNoAnswer) connection.AutoTransInterval = interval;
  const uint32_t code = Conclude(connection, exchange, {wire::START_AUTO, 0, 0});
  // A wrong answer still tells whether the board runs auto transfer now.
  if (exchange.engineResult == kRequestAnswered &&
      (code == ZEL_OK || (exchange.record.deviceStatus & wire::kStatusAutoTransfer) != 0)) {
    connection.AutoTransInterval = interval;
  }
  return code;
}

// The snapshot reads copy from the latest snapshot without any exchange.
template <typename Read>
int32_t ReadSnapshotArea(ZelHandle handle, uint8_t* destination, Read&& read) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  if (code == ZEL_OK && destination == nullptr) code = ZEL_ERR_INVALID_ARG;
  if (code == ZEL_OK && connection->AutoTransInterval == 0) code = ZEL_ERR_AUTO_STOPPED;
  if (code == ZEL_OK && read(&connection->engine, destination) != 0) code = ZEL_ERR_COMM;
  return Report(code);
}

}  // namespace

uint32_t zel::api::StopAutoTransferOn(NFSSER& connection) noexcept {
  if (connection.AutoTransInterval == 0) return ZEL_ERR_AUTO_STOPPED;
  // Without answer the recovery exchange stops it again and clears the interval itself.
  const uint32_t code = RunExchange(connection, {wire::STOP_AUTO, 0, 0}, nullptr, 0,
                                    [](FrameProtocol* fp) { return StopAuto(fp); });
  if (code == ZEL_OK) connection.AutoTransInterval = 0;
  return code;
}

extern "C" {

int32_t ZelStartAutoTrans(ZelHandle handle, uint16_t interval) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  if (code == ZEL_OK) code = StartAutoOn(*connection, interval);
  return Report(code);
}

int32_t ZelStopAutoTrans(ZelHandle handle) {
  const HandleUse connection(handle);
  uint32_t code = connection.Check();
  if (code == ZEL_OK) code = StopAutoTransferOn(*connection);
  return Report(code);
}

int32_t ZelReadGM(ZelHandle handle, uint8_t* destination) {
  return ReadSnapshotArea(handle, destination, [](FrameProtocol* fp, uint8_t* d) { return ReadGM(fp, d); });
}

int32_t ZelReadMFR(ZelHandle handle, uint8_t* destination) {
  return ReadSnapshotArea(handle, destination, [](FrameProtocol* fp, uint8_t* d) { return ReadMFR(fp, d); });
}

}  // extern "C"
