// SPDX-License-Identifier: MIT
// Loads arbitrary bytes as a wire capture for replay: the pcapng reader, the session built from
// it, and the replay of every recorded request, which must never read or write out of bounds
// whatever the capture holds. A refused capture must come with a message.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "output_schedule.h"
#include "recorded_session.h"
#include "replay_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zel;
  auto session = std::make_shared<replay::RecordedSession>();
  replay::MemorySource source(data, size);
  std::string error;
  // The first byte, when there is one, sometimes picks an interface as --interface would.
  const std::optional<uint32_t> chosen =
      size > 0 && data[0] == 0x0A ? std::nullopt : std::optional<uint32_t>(0);
  if (!replay::LoadSession(source, chosen, *session, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  // Replay the capture's own requests, then one it never saw.
  replay::ReplayAnswers answers(session, {});
  sim::OutputSchedule output;
  const auto now = sim::OutputSchedule::Clock::now();
  for (uint32_t i = 0; i < session->requests.size() && i < 256; ++i) {
    const auto& recorded = session->requests[i];
    const uint8_t* content = session->bytes.data() + recorded.bytesAt;
    answers.Answer(
        sim::Request{content[0], static_cast<uint16_t>(i), {content + 1, content + recorded.length}}, now,
        output);
  }
  answers.Answer(sim::Request{0x01, 0, {0x3F, 0x03}}, now, output);
  output.Clear();
  return 0;
}
