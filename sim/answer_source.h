// SPDX-License-Identifier: MIT
// Where the virtual board's answers come from when not from its firmware model: a source puts on
// the board's output schedule whatever the board sends for each request (a replayed capture is
// one). The board still parses requests, keeps their history and serves the line; with a source
// set, scripted faults and the firmware's own snapshot stream are not used.
#pragma once

#include "output_schedule.h"
#include "virtual_board.h"

namespace zel::sim {

class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // Called on the serving thread, under the board's lock, for each request in the order they
  // arrive; `now` is when the request was read. Items added for `now` go out at once, with the
  // same latency as the firmware's answers.
  virtual void Answer(const Request& request, OutputSchedule::Clock::time_point now,
                      OutputSchedule& output) = 0;
};

}  // namespace zel::sim
