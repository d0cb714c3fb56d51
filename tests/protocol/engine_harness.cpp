// SPDX-License-Identifier: MIT
#include "engine_harness.h"

#include <algorithm>
#include <iterator>

namespace zel::test {

// Builds response frames and runs a FrameProtocol on in-memory buffers with two static callbacks.
// AnswerFrame and SnapshotFrame only shape a body; ResponseFrame adds the header and ETX. When a
// request sends its frame, OnSend stores it, asks the board function for a reply and feeds that
// back before returning, so OnNotify runs inside OnSend and its flag settles the send result.
Bytes ResponseFrame(uint8_t command, uint16_t sequence, uint8_t status, const Bytes& body) {
  // Sequence and body length go high byte first: a body of 769 bytes has the length bytes 0x03
  // 0x01.
  const uint8_t header[] = {wire::kStx,
                            command,
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            status,
                            static_cast<uint8_t>(body.size() >> 8),
                            static_cast<uint8_t>(body.size())};
  // Made at its full length, then filled in place: header, body, ETX.
  Bytes frame(sizeof header + body.size() + 1);
  const auto bodyStart = std::copy(std::begin(header), std::end(header), frame.begin());
  std::copy(body.begin(), body.end(), bodyStart);
  frame.back() = wire::kEtx;
  return frame;
}

Bytes AnswerFrame(uint8_t command, uint16_t sequence, uint8_t resultCode, const Bytes& data, uint8_t status) {
  Bytes body = {resultCode};
  body.insert(body.end(), data.begin(), data.end());
  return ResponseFrame(command, sequence, status, body);
}

Bytes SnapshotFrame(const std::function<uint8_t(size_t)>& fill, size_t size) {
  Bytes body(size);
  for (size_t j = 0; j < size; ++j) body[j] = fill(j);
  return ResponseFrame(wire::SNAPSHOT, 0, wire::kStatusAutoTransfer, body);
}

Bytes Concat(std::initializer_list<Bytes> pieces) {
  Bytes all;
  for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

Engine::Engine(Options options) {
  // Both callbacks cast the owner back to Engine, so it must point at this object.
  fp.owner = this;
  const ProtocolConfig config = {OnSend,
                                 options.notify ? OnNotify : nullptr,
                                 snapshot0,
                                 snapshot1,
                                 transmit,
                                 ring,
                                 options.transmitSize,
                                 static_cast<uint16_t>(sizeof ring),
                                 options.variant};
  Init(&fp, &config);
}

uint16_t Engine::UsedBytes() const {
  // The mask keeps the difference right after a wrap: with mask 8191, write index 5 and read index
  // 8190 give 7.
  return static_cast<uint16_t>((fp.writeIndex - fp.readIndex) & fp.indexMask);
}

int32_t Engine::OnSend(void* owner, const uint8_t* frame, size_t length) {
  Engine* engine = static_cast<Engine*>(owner);
  engine->sent.emplace_back(frame, frame + length);
  // Cleared before the board replies, so an earlier answer cannot count for this request.
  engine->answered_ = false;
  if (engine->board) engine->Feed(engine->board(engine->sent.back()));
  return engine->sendResult(engine->answered_);
}

void Engine::OnNotify(void* owner, uint8_t command) {
  Engine* engine = static_cast<Engine*>(owner);
  engine->notified.push_back(command);
  if (command != wire::SNAPSHOT) engine->answered_ = true;
}

}  // namespace zel::test
