// SPDX-License-Identifier: MIT
#include "exchange.h"

#include "recovery.h"
#include "wire_format.h"
#include "zelport.h"

namespace zel::api {

// Turns a finished exchange into a ZEL code. Conclude picks the path by the engine's result, and
// only an answered exchange has its record judged here, since the record of the others holds no
// answer to compare.
uint32_t JudgeAnswer(const Exchange& exchange, const Expectation& expected) noexcept {
  const ResponseRecord& record = exchange.record;
  // The shape comes first, so an answer wrong in both ways reports ZEL_ERR_COMM.
  if (record.command != expected.command || record.resultCode != wire::kResultOk ||
      record.dataLength < expected.minDataLength || record.dataLength > expected.maxDataLength) {
    return ZEL_ERR_COMM;
  }
  // Example: sent as 7 and answered as 6, an otherwise fitting answer gives ZEL_ERR_SEQUENCE.
  return record.sequence == exchange.sequence ? ZEL_OK : ZEL_ERR_SEQUENCE;
}

uint32_t Conclude(NFSSER& connection, const Exchange& exchange, const Expectation& expected) noexcept {
  switch (exchange.engineResult) {
    case kRequestAnswered: return JudgeAnswer(exchange, expected);
    case kRequestNoAnswer:
      // An interrupted wait runs no recovery: it would wait on the board again.
      if (connection.Interrupted()) return ZEL_ERR_TIMEOUT_FATAL;
      return RecoverConnection(connection) ? ZEL_ERR_TIMEOUT : ZEL_ERR_TIMEOUT_FATAL;
    default: return ZEL_ERR_COMM;
  }
}

}  // namespace zel::api
