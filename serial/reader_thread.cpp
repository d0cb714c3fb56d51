// The reader thread: collects what the board sends and feeds it to the engine, which decodes the
// answers and snapshots and calls OnNotify.
//
// Turns, pause turns and their counters follow the connection's timing rules: a pause turn comes
// every cycle-length turns (the first after 5000), waits WaitTimeMs on the stop event and takes
// the next cycle length from WaitCount; every turn reads at most one chunk of what is queued and
// ends by testing the stop event. What differs from a polling loop is only how an idle turn
// waits: instead of testing the port again and again, a turn that found nothing queued sleeps
// until bytes arrive or the stop event is signalled, so a run of empty turns becomes one wait
// and an idle board costs no processor time.
#include <algorithm>

#include "nfsser.h"

namespace zel {
namespace {

// After a wake for bytes that were not there, the next idle wait is this long on the stop event
// alone, so a port that keeps reporting readiness without data cannot make the thread spin.
constexpr uint32_t kSpuriousWakeBackoffMs = 10;

}  // namespace

void NFSSER::ReaderMain(void* connection) { static_cast<NFSSER*>(connection)->ReaderLoop(); }

void NFSSER::ReaderLoop() {
  const SerialPlatform& platform = *platform_;
  const PortHandle port = port_.load(std::memory_order_acquire);
  const EventHandle stop = events_[kStopEvent];

  uint32_t turn = 0;
  uint32_t cycleLength = kDefaultWaitCount;  // not WaitCount: the first cycle is always 5000 turns
  bool portGone = false;     // the device went away: its port is read no more, only stop counts
  bool hangUpSeen = false;   // the device reported going away; what it queued before is read first
  bool wokeForBytes = false;  // the previous turn's wait said bytes were queued

  for (;;) {
    uint32_t pauseMs = 0;
    const bool pauseTurn = turn >= cycleLength;
    if (pauseTurn) {
      pauseMs = WaitTimeMs.load(std::memory_order_relaxed);
      cycleLength = WaitCount.load(std::memory_order_relaxed);
      turn = 0;
    }

    bool readBytes = false;
    bool spuriousWake = false;
    if (!portGone) {
      const int32_t queued = platform.bytesQueued(port);
      if (queued > 0) {
        const uint32_t want = std::min(static_cast<uint32_t>(queued), static_cast<uint32_t>(kReceiveChunkSize));
        const int32_t got = platform.readNow(port, receiveChunk_, want);
        Feed(&engine, receiveChunk_, got > 0 ? static_cast<size_t>(got) : 0);
        readBytes = got > 0;
        // Bytes were queued and the read found none or failed: the device went away under it.
        if (!readBytes) portGone = true;
      } else if (hangUpSeen || (wokeForBytes && queued < 0)) {
        // Gone and drained, or woken for bytes that cannot even be counted.
        portGone = true;
      } else if (wokeForBytes) {
        spuriousWake = true;
      }
    }

    WaitResult waited;
    if (pauseTurn || readBytes) {
      // A pause turn, or one that found bytes: the next turn reads again (more may be queued).
      waited = platform.waitEvent(stop, pauseMs);
    } else if (portGone) {
      waited = platform.waitEvent(stop, kWaitForever);
    } else if (spuriousWake) {
      waited = platform.waitEvent(stop, kSpuriousWakeBackoffMs);
    } else {
      waited = platform.waitReadable(port, stop, kWaitForever);
    }
    ++turn;

    wokeForBytes = waited == kWaitReadable || waited == kWaitHangUp;
    if (waited == kWaitHangUp) hangUpSeen = true;
    if (waited == kWaitSignalled || waited == kWaitFailed) break;
  }

  const PortHandle open = port_.exchange(kInvalidPort);
  if (open != kInvalidPort) platform.closePort(open);
}

}  // namespace zel
