// SPDX-License-Identifier: MIT
// watch: auto transfer on, the latest snapshot shown live, auto transfer off again. The loop
// (shared with demo) and the view that draws a snapshot to fit a 24-row terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "output.h"
#include "zelport.h"

namespace zelctl {

inline constexpr size_t kGmBytes = 512;
inline constexpr size_t kMfrBytes = 8;

struct Snapshot {
  std::array<uint8_t, kGmBytes> gm{};
  std::array<uint8_t, kMfrBytes> mfr{};
  bool operator==(const Snapshot&) const = default;
};

size_t ChangedGmBytes(const Snapshot& before, const Snapshot& after);
size_t ChangedMfrBits(const Snapshot& before, const Snapshot& after);

struct WatchSettings {
  uint16_t interval = 0;
  std::optional<double> durationS;  // none: until Ctrl-C
};

// What the loop knows at each look at the board (every 50 ms).
struct WatchState {
  Snapshot latest;
  std::optional<Snapshot> before;  // the snapshot that `latest` replaced
  size_t updates = 0;              // distinct snapshots seen
  size_t gmBytesChanged = 0;       // summed over all updates after the first
  double seconds = 0;              // since auto transfer started
  double quietS = 0;               // since the last new snapshot (or the start)
  bool fresh = false;              // `latest` arrived at this look
  bool stalled = false;            // quiet for 10 intervals, at least 2 s
};

enum class WatchEnd { kTimeUp, kStopped, kListenerQuit, kLinkLost, kFailed };

// Called at every look; returning false ends the watch (e.g. the output went away).
using WatchListener = std::function<bool(const WatchState& state)>;

// Runs until the duration passes, Ctrl-C, the listener quits or the board fails. A lost link is
// reported as one line; any other failure with its library call. Auto transfer is stopped again
// unless the link is gone.
WatchEnd WatchSnapshots(ZelHandle board, const WatchSettings& settings, const WatchListener& listener,
                        Reporter& report, WatchState& state);

// How long a board may send nothing before the view calls it stalled: 10 intervals (taken as
// milliseconds, as the virtual board takes them), and never less than 2 s.
double StallAfterS(uint16_t interval);

// Draws the watch. On a terminal it redraws in place in at most `rows` rows and never scrolls;
// elsewhere it prints one plain frame per snapshot.
class WatchView {
 public:
  enum class Style {
    kPlain,     // frames one after another, no escape sequences; changed rows marked '*'
    kTerminal,  // in place, without highlights (NO_COLOR); changed rows marked '*'
    kColour,    // in place, changed bytes and bits highlighted
  };
  // `intervalInMs`: the board is the virtual one, whose interval unit is the millisecond.
  WatchView(Style style, int rows, uint16_t interval, bool intervalInMs);
  // Draws when there is something new to show: a snapshot, a tick of the clock, a stall.
  void Update(std::ostream& out, const WatchState& state);
  // Leaves the terminal as it was found, with the cursor on a new line below the view.
  void End(std::ostream& out);

  static Style StyleForStdout();

 private:
  std::string Frame(const WatchState& state) const;
  std::string StatusLine(const WatchState& state) const;
  std::string IntervalText() const;

  Style style_;
  int gmRows_;
  uint16_t interval_;
  bool intervalInMs_;
  bool started_ = false;
  long shownSecond_ = -1;
  bool shownStalled_ = false;
};

}  // namespace zelctl
