#include "snapshot_watch.h"

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "error_text.h"
#include "stop_signal.h"

namespace zelctl {
namespace {

// How often the latest snapshot is looked at. Reads make no exchange, so this costs the board
// nothing; it only bounds how stale the picture may be.
constexpr std::chrono::milliseconds kPollPeriod{50};

}  // namespace

bool WatchSnapshots(ZelHandle board, const WatchSettings& settings, const SnapshotHandler& onSnapshot,
                    std::ostream& err, WatchResult& result) {
  const StopSignalScope signals;
  if (ZelStartAutoTrans(board, settings.interval) != 1) {
    PrintLibraryFailure(err, "ZelStartAutoTrans(" + std::to_string(settings.interval) + ")");
    return false;
  }
  bool ok = true;
  Snapshot latest;
  Snapshot current;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (StopSignalScope::StopRequested()) {
      result.stoppedBySignal = true;
      break;
    }
    if (settings.durationS && result.seconds >= *settings.durationS) break;
    if (ZelReadGM(board, current.gm.data()) == 1 && ZelReadMFR(board, current.mfr.data()) == 1) {
      if (result.updates == 0 || current != latest) {
        if (result.updates != 0) result.gmBytesChanged += ChangedGmBytes(latest, current);
        latest = current;
        ++result.updates;
        if (!onSnapshot(latest, result)) break;
      }
    } else if (ZelGetLastError() != ZEL_ERR_COMM) {
      // 6 only means that no snapshot has arrived since the start; anything else is a real fault.
      PrintLibraryFailure(err, "ZelReadGM/ZelReadMFR");
      ok = false;
      break;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  if (ZelStopAutoTrans(board) != 1) {
    PrintLibraryFailure(err, "ZelStopAutoTrans");
    ok = false;
  }
  return ok;
}

}  // namespace zelctl
