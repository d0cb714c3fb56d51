// SPDX-License-Identifier: MIT
// One exchange with the board, as every function that talks to it runs it: draw a sequence
// number, register the call's record and destination, send, and judge what came back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_protocol.h"
#include "nfsser.h"

namespace zel::api {

// What an accepted answer must carry: the request's command and a data length in range.
struct Expectation {
  uint8_t command;
  uint16_t minDataLength;
  uint16_t maxDataLength;
};

// The call's own state of one exchange; the engine fills the record while it is pending.
struct Exchange {
  uint16_t sequence;
  uint8_t engineResult;
  ResponseRecord record;
};

// Draws the sequence number, registers the record and the destination (destinationSize bytes;
// null and 0 for none) and runs request(engine), one of the engine's request operations.
template <typename Request>
void SendRequest(NFSSER& connection, Exchange& exchange, void* destination, size_t destinationSize,
                 Request&& request) noexcept {
  exchange.sequence = connection.NextSequence();
  SetPending(&connection.engine, &exchange.record, destination, destinationSize, exchange.sequence);
  exchange.engineResult = request(&connection.engine);
}

// An answered exchange: ZEL_ERR_COMM for another command, a result code other than 1 or a data
// length out of range; then ZEL_ERR_SEQUENCE for another sequence number; else ZEL_OK.
uint32_t JudgeAnswer(const Exchange& exchange, const Expectation& expected) noexcept;

// The code of a finished exchange: refused gives ZEL_ERR_COMM; no answer runs the recovery
// exchange and gives ZEL_ERR_TIMEOUT or ZEL_ERR_TIMEOUT_FATAL; an answer is judged.
uint32_t Conclude(NFSSER& connection, const Exchange& exchange, const Expectation& expected) noexcept;

// SendRequest and Conclude in one.
template <typename Request>
uint32_t RunExchange(NFSSER& connection, const Expectation& expected, void* destination,
                     size_t destinationSize, Request&& request) noexcept {
  Exchange exchange{};
  SendRequest(connection, exchange, destination, destinationSize, request);
  return Conclude(connection, exchange, expected);
}

}  // namespace zel::api
