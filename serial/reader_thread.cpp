// The reader thread: collects what the board sends and feeds it to the engine, which decodes the
// answers and snapshots and calls OnNotify.
//
// Turns, pause turns and their counters follow the connection's timing rules: a pause turn comes
// every cycle-length turns (the first after 5000), waits WaitTimeMs on the stop event alone and
// takes the next cycle length from WaitCount; every turn reads at most one chunk of what is
// queued and ends in a wait that sees the stop event. What differs from a polling loop is how the
// other turns wait: one wait for "bytes queued or stop signalled" returns at once while bytes are
// queued and otherwise sleeps until they arrive, so a run of empty turns becomes one wait, an
// idle board costs no processor time, and an answer is followed by a single system call before
// the thread sleeps again (it often shares a core with the thread waiting for that answer). A
// pause of 0 ms would be no wait at all, so such a pause turn tests the stop event and then waits
// for bytes like any other turn.
//
// The thread never closes the port: the application's thread may be writing to it, and a closed
// descriptor can be handed to another port at once. When the device goes away or a wait fails,
// the thread marks the link lost and ends; DisConnect or destruction closes the port later.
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

    bool spuriousWake = false;
    // Asks for a whole chunk: the read delivers only what is queued, at most one chunk, and
    // spares a separate query of the queue on the road of every answer.
    const int32_t got = platform.readNow(port, receiveChunk_, static_cast<uint32_t>(kReceiveChunkSize));
    if (got > 0) {
      Feed(&engine, receiveChunk_, static_cast<size_t>(got));
    } else if (got < 0 || hangUpSeen) {
      // The read failed, or the device said it went and all it sent before has been read.
      break;
    } else if (wokeForBytes) {
      // Woken for bytes that were not there: gone if the queue cannot even be counted, else a
      // spurious wake.
      if (platform.bytesQueued(port) < 0) break;
      spuriousWake = true;
    }

    WaitResult waited = kWaitTimedOut;
    if (pauseTurn) {
      // A pause of 0 ms only tests the stop event (a port that always has bytes may report them
      // before a stop); the turn then waits for bytes as the others do, instead of spinning.
      waited = platform.waitEvent(stop, pauseMs);
    } else if (spuriousWake) {
      waited = platform.waitEvent(stop, kSpuriousWakeBackoffMs);
    }
    if ((!pauseTurn || pauseMs == 0) && !spuriousWake && waited == kWaitTimedOut) {
      // Returns at once while bytes are queued (standing for the turn's test of the stop event),
      // else sleeps through the empty turns until bytes or the stop arrive.
      waited = platform.waitReadable(port, stop, kWaitForever);
    }
    ++turn;

    if (waited == kWaitSignalled) return;  // DisConnect or destruction: they close the port
    if (waited == kWaitFailed) break;
    wokeForBytes = waited == kWaitReadable || waited == kWaitHangUp;
    if (waited == kWaitHangUp) hangUpSeen = true;
  }
  MarkReaderGone();
}

void NFSSER::MarkReaderGone() {
  linkLost_.store(1, std::memory_order_seq_cst);
  readerGone_.store(1, std::memory_order_seq_cst);
  // As OnNotify does for an answer: TimedWrite announces its sleep before its last look at
  // readerGone_, so either it sees the flag or this sees the announcement.
  if (waiterAsleep_.load(std::memory_order_seq_cst) != 0 && events_[kAnswerCompleteEvent] != kNoEvent) {
    platform_->signalEvent(events_[kAnswerCompleteEvent]);
  }
}

}  // namespace zel
