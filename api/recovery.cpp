// SPDX-License-Identifier: MIT
#include "recovery.h"

#include "exchange.h"
#include "wire_format.h"
#include "zelport.h"

namespace zel::api {
namespace {

constexpr Expectation kAcknowledged(uint8_t command) { return {command, 0, 0}; }

// Without an answer the second test is skipped, so JudgeAnswer only sees an exchange that was
// answered.
bool Acknowledged(const Exchange& exchange, uint8_t command) {
  return exchange.engineResult == kRequestAnswered && JudgeAnswer(exchange, kAcknowledged(command)) == ZEL_OK;
}

}  // namespace

bool RecoverConnection(NFSSER& connection) noexcept {
  Exchange quiet{};
  // The outcome is read from the exchange record afterwards, so a failed write does not keep the
  // stop below from being tried.
  SendRequest(connection, quiet, nullptr, 0, [](FrameProtocol* fp) {
    return WriteWord(fp, static_cast<uint16_t>(wire::kRecoveryAddress), 0);
  });
  const bool quieted = Acknowledged(quiet, wire::WRITE_WORD);
  if (connection.AutoTransInterval == 0) return quieted;

  // With auto transfer marked running only the stop counts, whatever the write achieved.
  Exchange stop{};
  SendRequest(connection, stop, nullptr, 0, [](FrameProtocol* fp) { return StopAuto(fp); });
  // A failed stop keeps the interval nonzero, so the next recovery on this connection tries the
  // stop again.
  if (!Acknowledged(stop, wire::STOP_AUTO)) return false;
  connection.AutoTransInterval = 0;
  return true;
}

}  // namespace zel::api
