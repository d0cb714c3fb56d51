// SPDX-License-Identifier: MIT
#include "answer_shaping.h"

#include "frame_codec.h"
#include "wire_format.h"

namespace zel::sim {

namespace {

// One data byte too many. READ_DATA answers may carry 1 to 768 data bytes whatever was asked, so
// theirs are padded past 768 to be malformed in every case.
void AddSurplusData(uint8_t command, std::vector<uint8_t>& body) {
  if (command == wire::READ_DATA && !body.empty() && body[0] == wire::kResultOk) {
    // The size is set outright, not added to: one result byte, 768 data bytes and one more make
    // 770, however short the block was.
    body.resize(1 + wire::kMaxBlockBytes + 1, kFaultFiller);
  } else {
    body.push_back(kFaultFiller);
  }
}

}  // namespace

ShapedAnswer ShapeAnswer(const Request& request, FirmwareAnswer answer, const Fault& fault) {
  using Kind = Fault::Kind;
  ShapedAnswer shaped;
  shaped.delay = fault.delay;
  if (fault.kind == Kind::Silent || fault.kind == Kind::HangUp) {
    // Silent drops the frame but still sends the trailing bytes; HangUp leaves the bytes empty.
    // The delay set above applies to both.
    if (fault.kind == Kind::Silent) shaped.bytes = fault.trailing;
    return shaped;
  }

  uint8_t command = request.command;
  uint16_t sequence = request.sequence;
  // Only the body is moved out of the answer, so its device status can still be read below.
  std::vector<uint8_t> body = fault.body ? *fault.body : std::move(answer.body);
  switch (fault.kind) {
    // Wraps at 16 bits: sequence 0xFFFF with a delta of 1 becomes 0.
    case Kind::OtherSequence: sequence = static_cast<uint16_t>(sequence + fault.sequenceDelta); break;
    case Kind::OtherCommand: command = fault.command; break;
    case Kind::ResultCode:
      // A body scripted in the fault wins over its result code.
      if (!fault.body) body = {fault.resultCode};
      break;
    case Kind::Malformed: AddSurplusData(request.command, body); break;
    case Kind::Split: shaped.byteGap = fault.splitGap; break;
    default: break;
  }
  // A negative status keeps the firmware's own; 0 is a real override.
  const uint8_t status =
      fault.deviceStatus >= 0 ? static_cast<uint8_t>(fault.deviceStatus) : answer.deviceStatus;
  std::vector<uint8_t> frame = EncodeResponse(command, sequence, status, body);
  // Changed after encoding, so the rest of the frame stays exactly as encoded.
  if (fault.kind == Kind::BadEtx) frame.back() = kFaultFiller;

  if (fault.kind == Kind::Noise) shaped.bytes = fault.noise.empty() ? kDefaultNoise : fault.noise;
  shaped.bytes.insert(shaped.bytes.end(), frame.begin(), frame.end());
  shaped.bytes.insert(shaped.bytes.end(), fault.trailing.begin(), fault.trailing.end());
  return shaped;
}

}  // namespace zel::sim
