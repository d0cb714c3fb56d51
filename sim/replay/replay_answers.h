// SPDX-License-Identifier: MIT
// The replaying board's answers: each live request is matched to a recorded one and gets what
// the real board sent for it, misbehaviour included.
//
// Matching: by command and payload, never by sequence number or time; the k-th live occurrence
// of a request gets the answer recorded for its k-th occurrence. In the recorded answer frames,
// the live request's sequence number takes the place of the recorded request's, and a frame that
// carried another number keeps the same offset from it. Everything else goes out byte for byte:
// noise, cut frames and frames with a bad ETX as recorded, nothing where the board was silent.
//
// Time: a piece goes out as long after the live request as it came after the recorded one.
// Delays up to kTurnaround are the recorded board's own turnaround and the reader's wake-up;
// those pieces go out at once, so replayed answers keep the live board's latency. Snapshot
// streams keep their recorded spacing divided by `speed` (0: at once, as fast as the line
// takes them); a START_AUTO or STOP_AUTO ends the stream still waiting from before. Late
// answers keep their recorded delay at every speed, since their time against the application's
// timeout is the fault being reproduced. No piece waits longer than kLongestReplayDelay (24 hours,
// recorded_session.h), however far its timestamp or however slow the speed.
//
// A request the capture never saw (or saw fewer times) is answered from the memory image where
// it knows the answer (never with `strict`). Otherwise the replay diverges: the board stops
// answering anything, and the first point of divergence (the live request's index and bytes, and
// the recorded requests nearest to where the replay stood) is reported once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "answer_source.h"
#include "recorded_session.h"

namespace zel::replay {

inline constexpr std::chrono::milliseconds kTurnaround{5};

struct ReplaySettings {
  bool strict = false;  // every request must be in the capture; the image answers nothing
  double speed = 1.0;   // snapshot stream time scale; 0: as fast as the line allows
};

struct ReplaySummary {
  uint64_t requests = 0;   // live requests received
  uint64_t matched = 0;    // answered from the capture
  uint64_t fromImage = 0;  // answered from the memory image
  uint64_t recorded = 0;   // requests in the capture
  bool diverged = false;
  std::string divergence;  // the first point of divergence, in words
  // True when every live request was found in the capture.
  bool Followed() const { return !diverged && fromImage == 0; }
  std::string Text() const;
};

class ReplayAnswers : public sim::AnswerSource {
 public:
  // `report` receives the divergence message once, on the serving thread.
  ReplayAnswers(std::shared_ptr<const RecordedSession> session, ReplaySettings settings,
                std::function<void(const std::string&)> report = {});

  void Answer(const sim::Request& request, sim::OutputSchedule::Clock::time_point now,
              sim::OutputSchedule& output) override;

  ReplaySummary Summary() const;

 private:
  // The recorded request that matches, or UINT32_MAX.
  uint32_t Match(const sim::Request& request);
  void Replay(uint32_t recorded, const sim::Request& request, sim::OutputSchedule::Clock::time_point now,
              sim::OutputSchedule& output);
  std::string DivergenceText(const sim::Request& request) const;
  // When a piece goes out after the live request (see Time above), at most kLongestReplayDelay.
  std::chrono::nanoseconds Delay(const RecordedOutput& piece) const;

  std::shared_ptr<const RecordedSession> session_;
  ReplaySettings settings_;
  std::function<void(const std::string&)> report_;
  // Recorded request indices ordered by (command and payload, then time): each distinct
  // request's occurrences lie together, oldest first.
  std::vector<uint32_t> byContent_;
  mutable std::mutex mutex_;
  MemoryImage image_;  // this replay's copy: writes answered from it change it
  // At the first position of each run in byContent_: how many of its occurrences were used.
  std::vector<uint32_t> used_;
  ReplaySummary summary_;
  uint32_t lastMatched_ = UINT32_MAX;
  bool streamRunning_ = false;  // the device status of answers from the image
};

}  // namespace zel::replay
