// SPDX-License-Identifier: MIT
// Telnet with the serial-port control option (RFC 2217), as the client side of a board link needs
// it: a decoder that takes the server's bytes apart into board data and Telnet commands, and
// writers for what the client sends. Pure byte handling: no I/O, no allocation, bounded state,
// so that anything a server sends is fuzzed like the frame decoder.
//
// The client offers and accepts BINARY and SUPPRESS-GO-AHEAD in both directions and offers the
// serial-port control option; every other option is refused, and every other command is
// consumed. Options are answered only when their state changes (no answer loops).
#pragma once

#include <cstddef>
#include <cstdint>

#include "port_seam.h"

namespace zel::telnet {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;

// Serial-port control commands (client to server; the server answers with the code + 100).
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kSetLineStateMask = 10;
inline constexpr uint8_t kSetModemStateMask = 11;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

// Option answers wait here until the transport sends them; when more are owed than fit (a flood
// of requests), the rest are dropped: an answer to a request that changes no state is not owed.
inline constexpr size_t kReplyCapacity = 96;

class Decoder {
 public:
  // Decodes `length` received bytes in place: the board's data bytes are moved to the front of
  // `bytes` (a doubled 0xFF becomes one) and their count returned; everything else is consumed.
  // A command split across calls is carried over.
  size_t Decode(uint8_t* bytes, size_t length);

  // Answers owed to the server, to be sent as they are; TakeReplies empties the queue.
  const uint8_t* Replies() const { return replies_; }
  size_t ReplyLength() const { return replyLength_; }
  void TakeReplies() { replyLength_ = 0; }

  // What the server said about the serial-port control option and the line settings.
  bool ComPortAccepted() const { return local_[kComPortSlot]; }
  bool ComPortRefused() const { return comPortRefused_; }
  bool BaudRateConfirmed() const { return baudRateConfirmed_; }

  // The client's opening offers (WILL/DO BINARY, WILL/DO SUPPRESS-GO-AHEAD, WILL COM-PORT), noted
  // as asked so that the server's agreement is not answered again. Bytes written to `out`.
  size_t WriteOffers(uint8_t (&out)[15]);

 private:
  enum class State : uint8_t { Data, Command, Option, SubOption, Sub, SubCommand };
  static constexpr size_t kBinarySlot = 0;
  static constexpr size_t kGoAheadSlot = 1;
  static constexpr size_t kComPortSlot = 2;
  static constexpr size_t kSlots = 3;

  void OnOption(uint8_t verb, uint8_t option);
  void OnSubByte(uint8_t byte);
  void Reply(uint8_t verb, uint8_t option);

  State state_ = State::Data;
  uint8_t verb_ = 0;
  // Enabled on the client's side (it WILL) and on the server's side (it WILL), and requests the
  // client made that wait for their answer.
  bool local_[kSlots] = {};
  bool remote_[kSlots] = {};
  bool askedLocal_[kSlots] = {};
  bool askedRemote_[kSlots] = {};
  bool comPortRefused_ = false;
  bool baudRateConfirmed_ = false;
  // The first bytes of the current subnegotiation (option and command); the rest is skipped.
  uint8_t subOption_ = 0;
  uint8_t subCommand_ = 0;
  size_t subLength_ = 0;
  uint8_t replies_[kReplyCapacity] = {};
  size_t replyLength_ = 0;
};

// The serial-port control subnegotiations that set the board's line as a local port is set:
// speed, data size, parity, one stop bit, no flow control either way, DTR and RTS off, no state
// notifications, and both buffers purged. Bytes written to `out`.
inline constexpr size_t kLineRequestCapacity = 128;
size_t WriteLineRequests(const LineSettings& settings, uint8_t (&out)[kLineRequestCapacity]);

// Copies data into `out` with every 0xFF doubled, as much as fits: returns the bytes written and
// sets *consumed to the data bytes they carry.
size_t EscapeData(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t* consumed);

}  // namespace zel::telnet
