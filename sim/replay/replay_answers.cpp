// SPDX-License-Identifier: MIT
#include "replay_answers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "frame_codec.h"
#include "wire_format.h"

namespace zel::replay {

namespace {

using Clock = sim::OutputSchedule::Clock;

// A view into the session's bytes, command first, valid only as long as the session is.
std::span<const uint8_t> Content(const RecordedSession& session, uint32_t index) {
  const RecordedRequest& request = session.requests[index];
  return {session.bytes.data() + request.bytesAt, request.length};
}

// Orders request contents: shorter first, then bytewise.
int Compare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // An empty span may have a null pointer, which memcmp must not be given even for length 0.
  return a.empty() ? 0 : std::memcmp(a.data(), b.data(), a.size());
}

std::string Hex(std::span<const uint8_t> bytes) {
  std::string text;
  char hex[4];
  for (uint8_t byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += hex;
  }
  return text;
}

}  // namespace

std::string ReplaySummary::Text() const {
  std::string text = Followed() ? "the run followed the capture: " : "the run left the capture: ";
  text += std::to_string(requests) + " requests, " + std::to_string(matched) + " matched";
  if (fromImage != 0) text += ", " + std::to_string(fromImage) + " answered from the memory image";
  text += " (" + std::to_string(recorded) + " in the capture)";
  if (diverged) text += "; " + divergence;
  return text;
}

// The image is copied from session_, not from the parameter, which has been moved from by then.
// This relies on session_ being declared before image_.
ReplayAnswers::ReplayAnswers(std::shared_ptr<const RecordedSession> session, ReplaySettings settings,
                             std::function<void(const std::string&)> report)
    : session_(std::move(session)), settings_(settings), report_(std::move(report)), image_(session_->image) {
  const RecordedSession& recorded = *session_;
  byContent_.resize(recorded.requests.size());
  for (uint32_t i = 0; i < byContent_.size(); ++i) byContent_[i] = i;
  // The sort must be stable: equal requests then keep their recorded order, which Match relies on
  // to find the k-th occurrence.
  std::stable_sort(byContent_.begin(), byContent_.end(), [&](uint32_t a, uint32_t b) {
    return Compare(Content(recorded, a), Content(recorded, b)) < 0;
  });
  used_.assign(byContent_.size(), 0);
  summary_.recorded = recorded.requests.size();
}

uint32_t ReplayAnswers::Match(const sim::Request& request) {
  std::vector<uint8_t> content;
  content.reserve(1 + request.payload.size());
  content.push_back(request.command);
  content.insert(content.end(), request.payload.begin(), request.payload.end());
  const RecordedSession& recorded = *session_;
  // The search must use the same Compare as the sort, or it could miss a run that is there.
  const auto first = std::lower_bound(
      byContent_.begin(), byContent_.end(), content,
      [&](uint32_t index, const auto& key) { return Compare(Content(recorded, index), key) < 0; });
  if (first == byContent_.end() || Compare(Content(recorded, *first), content) != 0) return UINT32_MAX;
  const size_t runStart = static_cast<size_t>(first - byContent_.begin());
  const size_t occurrence = used_[runStart];
  const size_t at = runStart + occurrence;
  // With a run of three at position 4, live occurrences take 4, 5 and 6; the fourth looks at 7,
  // finds other content or the end, and gets no match.
  if (at >= byContent_.size() || Compare(Content(recorded, byContent_[at]), content) != 0) return UINT32_MAX;
  ++used_[runStart];
  return byContent_[at];
}

void ReplayAnswers::Replay(uint32_t recordedIndex, const sim::Request& request, Clock::time_point now,
                           sim::OutputSchedule& output) {
  const RecordedSession& recorded = *session_;
  const RecordedRequest& original = recorded.requests[recordedIndex];
  if (request.command == wire::START_AUTO || request.command == wire::STOP_AUTO) {
    // Before the new pieces are added, or the new stream's own snapshots would be dropped with the
    // old ones.
    output.DropWaitingSnapshots();
    streamRunning_ = request.command == wire::START_AUTO;
  }
  for (uint32_t i = 0; i < original.outputCount; ++i) {
    const RecordedOutput& piece = recorded.outputs[original.firstOutput + i];
    sim::OutputSchedule::Item item;
    // A copy, because the sequence number is changed below and the recorded session is shared and
    // const.
    item.bytes.assign(recorded.bytes.begin() + piece.bytesAt,
                      recorded.bytes.begin() + piece.bytesAt + piece.length);
    item.snapshot = piece.snapshot;
    if (piece.answerFrame) {
      // The subtraction wraps at 16 bits on purpose. A frame numbered 99 for recorded request 100
      // has offset 65535, so live request 7 gets it back as 6.
      const uint16_t offset =
          static_cast<uint16_t>(wire::LoadBigEndian16(&item.bytes[2]) - original.sequence);
      wire::StoreBigEndian16(&item.bytes[2], static_cast<uint16_t>(request.sequence + offset));
    }
    output.Add(now + std::chrono::duration_cast<Clock::duration>(Delay(piece)), std::move(item));
  }
}

// In nanoseconds of at most kLongestReplayDelay, whatever the capture and the speed say: the
// scaled delay is computed and clamped as a double before it becomes an integer, and the time it
// is added to is the steady clock's, far from its end.
std::chrono::nanoseconds ReplayAnswers::Delay(const RecordedOutput& piece) const {
  constexpr double kLongestNs = std::chrono::duration<double, std::nano>(kLongestReplayDelay).count();
  double ns = static_cast<double>(piece.delayNs);
  if (piece.snapshot) {
    // At speed 2, a snapshot recorded 10 ms after its request goes out after 5 ms. Zero or a
    // negative speed means at once and avoids the division.
    ns = settings_.speed > 0 ? ns / settings_.speed : 0;
  } else if (ns <= std::chrono::duration<double, std::nano>(kTurnaround).count()) {
    // A delay of exactly 5 ms becomes 0, while one of 6 ms stays 6 ms: the turnaround is a
    // threshold and is not subtracted from longer delays.
    ns = 0;
  }
  return std::chrono::nanoseconds{static_cast<int64_t>(std::min(ns, kLongestNs))};
}

// Tries the capture first, then the image unless `strict` is set, and otherwise diverges for good.
void ReplayAnswers::Answer(const sim::Request& request, Clock::time_point now, sim::OutputSchedule& output) {
  std::lock_guard lock(mutex_);
  // Counted before the test below, so requests that come after the divergence still show in the
  // summary. The index starts at 0, like the recorded ones.
  const uint64_t liveIndex = summary_.requests++;
  if (summary_.diverged) return;
  const uint32_t recordedIndex = Match(request);
  if (recordedIndex != UINT32_MAX) {
    ++summary_.matched;
    // Answers from the image leave this alone, so it keeps marking where the replay stands in the
    // capture.
    lastMatched_ = recordedIndex;
    Replay(recordedIndex, request, now, output);
    return;
  }
  if (!settings_.strict) {
    if (auto body = image_.Answer(request.command, request.payload)) {
      ++summary_.fromImage;
      const uint8_t status = streamRunning_ ? wire::kStatusAutoTransfer : 0;
      output.Add(now, sim::OutputSchedule::Item{
                          sim::EncodeResponse(request.command, request.sequence, status, *body),
                          std::chrono::microseconds{0}, false});
      return;
    }
  }
  summary_.diverged = true;
  summary_.divergence = "diverged at request " + std::to_string(liveIndex) + " " + DivergenceText(request);
  output.DropWaitingSnapshots();
  streamRunning_ = false;
  // Runs with mutex_ held, so the callback must not call Answer or Summary on this object.
  if (report_) report_(summary_.divergence);
}

std::string ReplayAnswers::DivergenceText(const sim::Request& request) const {
  std::vector<uint8_t> frame{wire::kStx, request.command, 0, 0, 0, 0};
  wire::StoreBigEndian16(&frame[2], request.sequence);
  wire::StoreBigEndian16(&frame[4], static_cast<uint16_t>(request.payload.size()));
  frame.insert(frame.end(), request.payload.begin(), request.payload.end());
  frame.push_back(wire::kEtx);
  std::string text = "(" + Hex(frame) + "): ";
  text += settings_.strict ? "the capture holds no such request (or fewer of them)"
                           : "the capture holds no such request (or fewer of them) and its memory image "
                             "cannot answer it";
  // Where the replay stood: the recorded request after the last one matched, and its neighbours.
  const RecordedSession& recorded = *session_;
  // After a match of #4 this is 5, and #4 to #6 are listed. If the last of 10 requests (#9) was
  // matched, only #9 is listed and none is marked as expected.
  const uint32_t expected = lastMatched_ == UINT32_MAX ? 0 : lastMatched_ + 1;
  const uint32_t from = expected == 0 ? 0 : expected - 1;
  const uint32_t to = std::min<uint32_t>(expected + 1, static_cast<uint32_t>(recorded.requests.size() - 1));
  text += "; nearest recorded requests:";
  for (uint32_t i = from; i <= to && i < recorded.requests.size(); ++i) {
    text += " #" + std::to_string(i) + " (" + recorded.RequestText(i) + ")";
    if (i == expected) text += " expected next";
    if (i < to) text += ",";
  }
  return text;
}

ReplaySummary ReplayAnswers::Summary() const {
  // Answer may be changing the counters and the text on the serving thread, so the copy is made
  // under the lock.
  std::lock_guard lock(mutex_);
  return summary_;
}

}  // namespace zel::replay
