// The watch loop: start auto transfer, show the latest snapshot whenever it changes, and stop
// auto transfer again when the time is up or Ctrl-C arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>

#include "watch_view.h"
#include "zelport.h"

namespace zelctl {

struct WatchSettings {
  uint16_t interval = 0;
  std::optional<double> durationS;  // none: until Ctrl-C or SIGTERM
};

struct WatchResult {
  size_t updates = 0;          // distinct snapshots seen
  size_t gmBytesChanged = 0;   // summed over all updates after the first
  double seconds = 0;
  bool stoppedBySignal = false;
};

// Called for every distinct snapshot; returning false ends the watch (e.g. the output went away).
using SnapshotHandler = std::function<bool(const Snapshot& snapshot, const WatchResult& sofar)>;

// False, with the failed call printed on err, when the library refused; auto transfer is
// stopped again on every path on which it was started.
bool WatchSnapshots(ZelHandle board, const WatchSettings& settings, const SnapshotHandler& onSnapshot,
                    std::ostream& err, WatchResult& result);

}  // namespace zelctl
