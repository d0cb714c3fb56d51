// SPDX-License-Identifier: MIT
#include "telnet_codec.h"

namespace zel::telnet {
namespace {

// The slot of an option the client takes part in, or -1.
int Slot(uint8_t option) {
  switch (option) {
    case kBinary: return 0;
    case kSuppressGoAhead: return 1;
    case kComPort: return 2;
    default: return -1;
  }
}

}  // namespace

size_t Decoder::Decode(uint8_t* bytes, size_t length) {
  size_t data = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    switch (state_) {
      case State::Data:
        if (byte == kIac) {
          state_ = State::Command;
        } else {
          bytes[data++] = byte;
        }
        break;
      case State::Command:
        if (byte == kIac) {
          bytes[data++] = byte;  // a doubled 0xFF is one data byte
          state_ = State::Data;
        } else if (byte >= kWill && byte <= kDont) {
          verb_ = byte;
          state_ = State::Option;
        } else if (byte == kSb) {
          state_ = State::SubOption;
        } else {
          state_ = State::Data;  // NOP, go-ahead, break, data mark and the like carry nothing here
        }
        break;
      case State::Option:
        OnOption(verb_, byte);
        state_ = State::Data;
        break;
      case State::SubOption:
        subOption_ = byte;
        subLength_ = 0;
        state_ = State::Sub;
        break;
      case State::Sub:
        // A subnegotiation ends only with IAC SE; until then its bytes are never data, however
        // long it runs, and only its first byte is kept.
        if (byte == kIac) {
          state_ = State::SubCommand;
        } else {
          OnSubByte(byte);
        }
        break;
      case State::SubCommand:
        if (byte == kSe) {
          state_ = State::Data;
        } else {
          if (byte == kIac) OnSubByte(byte);
          state_ = State::Sub;  // IAC IAC is a 0xFF inside; anything else is skipped
        }
        break;
    }
  }
  return data;
}

void Decoder::OnSubByte(uint8_t byte) {
  if (subLength_ == 0) {
    subCommand_ = byte;
    if (subOption_ == kComPort && subCommand_ == kServerOffset + kSetBaudRate) baudRateConfirmed_ = true;
  }
  if (subLength_ < 2) ++subLength_;
}

void Decoder::Reply(uint8_t verb, uint8_t option) {
  if (replyLength_ + 3 > kReplyCapacity) return;
  replies_[replyLength_++] = kIac;
  replies_[replyLength_++] = verb;
  replies_[replyLength_++] = option;
}

void Decoder::OnOption(uint8_t verb, uint8_t option) {
  const int slot = Slot(option);
  // The server's side of an option: WILL / WONT, answered with DO / DONT.
  if (verb == kWill || verb == kWont) {
    const bool enable = verb == kWill && slot >= 0 && option != kComPort;
    if (slot < 0 || option == kComPort) {
      // Never accepted from the server; refuse an offer, and a WONT needs no answer.
      if (verb == kWill) Reply(kDont, option);
      return;
    }
    const size_t s = static_cast<size_t>(slot);
    const bool asked = askedRemote_[s];
    askedRemote_[s] = false;
    if (remote_[s] == enable) return;
    remote_[s] = enable;
    if (!asked) Reply(enable ? kDo : kDont, option);
    return;
  }
  // The client's side: DO / DONT, answered with WILL / WONT.
  const bool enable = verb == kDo && slot >= 0;
  if (slot < 0) {
    if (verb == kDo) Reply(kWont, option);
    return;
  }
  const size_t s = static_cast<size_t>(slot);
  const bool asked = askedLocal_[s];
  askedLocal_[s] = false;
  if (option == kComPort && !enable) comPortRefused_ = true;
  if (local_[s] == enable) return;
  local_[s] = enable;
  if (!asked) Reply(enable ? kWill : kWont, option);
}

size_t Decoder::WriteOffers(uint8_t (&out)[15]) {
  const uint8_t offers[15] = {kIac, kWill, kBinary,          kIac, kDo, kBinary,
                              kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead,
                              kIac, kWill, kComPort};
  for (size_t i = 0; i < 15; ++i) out[i] = offers[i];
  askedLocal_[kBinarySlot] = askedRemote_[kBinarySlot] = true;
  askedLocal_[kGoAheadSlot] = askedRemote_[kGoAheadSlot] = true;
  askedLocal_[kComPortSlot] = true;
  return 15;
}

namespace {

// Appends IAC SB COM-PORT command value... IAC SE, doubling any 0xFF in the value.
size_t AppendComPort(uint8_t* out, size_t at, uint8_t command, const uint8_t* value, size_t length) {
  out[at++] = kIac;
  out[at++] = kSb;
  out[at++] = kComPort;
  out[at++] = command;
  for (size_t i = 0; i < length; ++i) {
    out[at++] = value[i];
    if (value[i] == kIac) out[at++] = kIac;
  }
  out[at++] = kIac;
  out[at++] = kSe;
  return at;
}

}  // namespace

size_t WriteLineRequests(const LineSettings& settings, uint8_t (&out)[kLineRequestCapacity]) {
  const uint32_t baud = settings.baudRate;
  const uint8_t speed[4] = {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                            static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)};
  // Parity values of the option: 1 none, 2 odd, 3 even; the connection's modes are 1 odd, 2 even.
  const uint8_t parity = settings.parityMode == 1 ? 2 : settings.parityMode == 2 ? 3 : 1;
  const uint8_t dataSize = settings.byteSize;
  const uint8_t oneStopBit = 1;
  const uint8_t noFlowOut = 1, dtrOff = 8, rtsOff = 12, noFlowIn = 14;
  const uint8_t none = 0;
  const uint8_t bothBuffers = 3;
  size_t at = 0;
  at = AppendComPort(out, at, kSetBaudRate, speed, 4);
  at = AppendComPort(out, at, kSetDataSize, &dataSize, 1);
  at = AppendComPort(out, at, kSetParity, &parity, 1);
  at = AppendComPort(out, at, kSetStopSize, &oneStopBit, 1);
  at = AppendComPort(out, at, kSetControl, &noFlowOut, 1);
  at = AppendComPort(out, at, kSetControl, &noFlowIn, 1);
  at = AppendComPort(out, at, kSetControl, &dtrOff, 1);
  at = AppendComPort(out, at, kSetControl, &rtsOff, 1);
  at = AppendComPort(out, at, kSetLineStateMask, &none, 1);
  at = AppendComPort(out, at, kSetModemStateMask, &none, 1);
  at = AppendComPort(out, at, kPurgeData, &bothBuffers, 1);
  return at;
}

size_t EscapeData(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t* consumed) {
  size_t in = 0;
  size_t written = 0;
  while (in < length) {
    const bool doubled = data[in] == kIac;
    if (written + (doubled ? 2 : 1) > capacity) break;
    out[written++] = data[in];
    if (doubled) out[written++] = kIac;
    ++in;
  }
  *consumed = in;
  return written;
}

}  // namespace zel::telnet
