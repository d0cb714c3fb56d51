// SPDX-License-Identifier: MIT
// Loads arbitrary bytes as a wire capture for replay: the pcapng reader, the session built from
// it, and the replay of its recorded requests, which must never read or write out of bounds nor
// overflow whatever the capture holds. A refused capture must come with a message.
//
// The replay's options come from bytes 16 to 19 of the input: in a capture they are the first
// section's length field, which the reader ignores, so every option can be tried on a capture
// that is otherwise valid (the seeds in fuzz/seeds/capture_fuzz are real ones):
//   byte 16  below 0x80: --interface (byte % 4); else none, the first board
//   byte 17  bit 0: --strict
//   byte 18  --speed, one of kSpeeds
//   byte 19  bit 0: the requests in reverse order; bit 1: an unseen request first
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "output_schedule.h"
#include "recorded_session.h"
#include "replay_answers.h"

namespace {

// As typed, the two ends, and the extremes that stretch or squeeze a recorded stream.
constexpr std::array<double, 6> kSpeeds = {1.0, 0.0, 2.0, 0.5, 1e-12, 1e12};

struct FuzzOptions {
  std::optional<uint32_t> interface;
  zel::replay::ReplaySettings settings;
  bool reverse = false;
  bool unseenFirst = false;
};

FuzzOptions OptionsFrom(const uint8_t* data, size_t size) {
  FuzzOptions options;
  if (size < 20) return options;
  const uint8_t* bytes = data + 16;
  if (bytes[0] < 0x80) options.interface = bytes[0] % 4;
  options.settings.strict = (bytes[1] & 1) != 0;
  options.settings.speed = kSpeeds[bytes[2] % kSpeeds.size()];
  options.reverse = (bytes[3] & 1) != 0;
  options.unseenFirst = (bytes[3] & 2) != 0;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  const FuzzOptions options = OptionsFrom(data, size);
  auto session = std::make_shared<replay::RecordedSession>();
  replay::MemorySource source(data, size);
  std::string error;
  if (!replay::LoadSession(source, options.interface, *session, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  replay::ReplayAnswers answers(session, options.settings, [](const std::string& message) {
    if (message.empty()) std::abort();
  });
  sim::OutputSchedule output;
  const auto now = sim::OutputSchedule::Clock::now();
  const sim::Request unseen{0x01, 0, {0x3F, 0x03}};
  if (options.unseenFirst) answers.Answer(unseen, now, output);
  const auto count = static_cast<uint32_t>(std::min<size_t>(session->requests.size(), 256));
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t i = options.reverse ? count - 1 - n : n;
    const auto& recorded = session->requests[i];
    const uint8_t* content = session->bytes.data() + recorded.bytesAt;
    answers.Answer(
        sim::Request{content[0], static_cast<uint16_t>(i), {content + 1, content + recorded.length}}, now,
        output);
  }
  answers.Answer(unseen, now, output);
  // Everything scheduled, in time order, as the board's line would take it.
  for (int taken = 0; taken < 4096; ++taken) {
    const auto due = output.NextDue();
    if (!due) break;
    const auto bytes = output.Writable(*due);
    output.Consumed(bytes.size(), *due);
  }
  if (answers.Summary().Text().empty() || (count > 0 && session->RequestText(0).empty())) std::abort();
  output.Clear();
  return 0;
}
