// SPDX-License-Identifier: MIT
// The reader thread: reads what the board sends and feeds it to the engine, which decodes the
// answers and snapshots and calls OnNotify. It touches the port only while it holds the port role
// (nfsser.h), so Feed never runs on two threads at once.
//
// The thread never closes the port: the application's thread may be writing to it, and a closed
// descriptor can be handed to another port at once. On a lost link it marks the link lost and
// ends; DisConnect or destruction closes the port later.
#include "nfsser.h"

namespace zel {
namespace {

// After a wake for bytes that were not there, the next idle wait is this long on the stop event
// alone, so a port that keeps reporting readiness without data cannot make the thread spin.
constexpr uint32_t kSpuriousWakeBackoffMs = 10;

// While callers take their answers from the port themselves, the thread stays off the port in
// waits this long, and goes back to it after a whole wait in which no caller fed the engine.
// What arrives meanwhile (snapshots) waits in the port's queue for at most about twice this long.
constexpr uint32_t kCallersReadMs = 10;

}  // namespace

void NFSSER::ReaderMain(void* connection) { static_cast<NFSSER*>(connection)->ReaderLoop(); }

void NFSSER::ReaderLoop() {
  const SerialPlatform& platform = *platform_;
  const ByteStream& stream = stream_;
  const PortHandle port = port_.load(std::memory_order_acquire);
  const EventHandle stop = events_[kStopEvent];

  uint32_t turn = 0;
  uint32_t cycleLength = kDefaultWaitCount;  // not WaitCount: the first cycle is always 5000 turns
  bool hangUpSeen = false;    // the device reported going away; what it queued before is read first
  bool wokeForBytes = false;  // the previous turn's wait said bytes were queued
  // Callers take their own answers: the thread leaves them the port while they keep doing so.
  bool callersRead = false;
  // A caller asked for the port: the next turn leaves it alone whatever the feeds say.
  bool portAsked = false;
  uint32_t callerFeedsSeen = 0;

  // Every cycleLength turns comes a pause turn: it waits WaitTimeMs on the stop event alone and
  // takes the next cycle length from WaitCount. Every turn ends in a wait that sees the stop event.
  for (;;) {
    // A caller found the port gone under it and said so: nothing more can come.
    if (readerGone_.load(std::memory_order_seq_cst) != 0) return;
    uint32_t pauseMs = 0;
    const bool pauseTurn = turn >= cycleLength;
    if (pauseTurn) {
      pauseMs = WaitTimeMs.load(std::memory_order_relaxed);
      cycleLength = WaitCount.load(std::memory_order_relaxed);
      turn = 0;
    }

    bool spuriousWake = false;
    bool holdingPort = false;
    if (portAsked) {
      callersRead = true;
      callerFeedsSeen = callerFeeds_.load(std::memory_order_relaxed);
      portAsked = false;
    } else if (callersRead) {
      const uint32_t feeds = callerFeeds_.load(std::memory_order_relaxed);
      callersRead = feeds != callerFeedsSeen;
      callerFeedsSeen = feeds;
    }
    if (!callersRead) {
      holdingPort = TakePort();
      if (!holdingPort) {
        // A caller holds the port and feeds the engine itself.
        callersRead = true;
        callerFeedsSeen = callerFeeds_.load(std::memory_order_relaxed);
      } else {
        // Asks for a whole chunk: the read delivers only what is queued, so no count of the queue
        // is needed on the road of every answer.
        const uint32_t answersBefore = answersReleased_.load(std::memory_order_relaxed);
        const int32_t got = ReadAndFeed(port);
        if (got > 0) {
          // This thread released a caller's answer: the caller is likely to ask again soon, and
          // then it is cheaper for it to read its answer itself.
          if (answersReleased_.load(std::memory_order_relaxed) != answersBefore) {
            callersRead = true;
            callerFeedsSeen = callerFeeds_.load(std::memory_order_relaxed);
          }
        } else if (got < 0 || hangUpSeen) {
          // The read failed, or the device said it went and all it sent before has been read.
          ReleasePort();
          break;
        } else if (wokeForBytes) {
          // Woken for bytes that were not there (a caller may have taken them): gone if the queue
          // cannot even be counted, else a spurious wake.
          if (stream.bytesQueued(port) < 0) {
            ReleasePort();
            break;
          }
          spuriousWake = true;
        }
      }
    }

    // A pause of 0 ms only tests the stop event (a port that always has bytes may report them
    // before a stop); the turn then waits as a turn without pause would.
    const bool pauseWaits = pauseTurn && pauseMs != 0;
    // Only the wait on the port keeps the role; a wait on the stop event alone leaves the port to
    // callers.
    const bool portWait = !pauseWaits && !spuriousWake && !callersRead;
    if (holdingPort && !portWait) ReleasePort();
    WaitResult waited = kWaitTimedOut;
    if (pauseTurn) waited = WaitPause(pauseMs, portAsked);
    if (!pauseWaits && waited == kWaitTimedOut) {
      if (portAsked && holdingPort && portWait) {
        // Asked during a pause of 0 ms: the port goes to the caller instead of into the wait.
        ReleasePort();
        holdingPort = false;
      }
      if (spuriousWake) {
        waited = platform.waitEvent(stop, kSpuriousWakeBackoffMs);
      } else if (callersRead || portAsked) {
        waited = platform.waitEvent(stop, kCallersReadMs);
      } else {
        // Returns at once while bytes are queued, else sleeps until bytes or the stop arrive: an
        // idle board costs no processor time.
        waited = stream.waitReadable(port, stop, kWaitForever);
      }
    }
    if (holdingPort && portWait) ReleasePort();
    ++turn;

    if (waited == kWaitSignalled) {
      if (stopRequested_.load(std::memory_order_seq_cst) != 0) return;  // DisConnect or destruction
      // Not a stop: a caller asked for the port.
      portAsked = true;
      waited = kWaitTimedOut;
    }
    // The port is free now; a caller that went to sleep waiting for it is woken to take it.
    if (portAsked) WakeSleepingWaiter();
    if (waited == kWaitFailed) break;
    wokeForBytes = waited == kWaitReadable || waited == kWaitHangUp;
    if (waited == kWaitHangUp) hangUpSeen = true;
  }
  MarkReaderGone();
}

WaitResult NFSSER::WaitPause(uint32_t pauseMs, bool& portAsked) {
  const SerialPlatform& platform = *platform_;
  // A caller asking for the port does not cut the pause short: the pause is the thread's own.
  const int64_t frequency = platform.counterFrequency();
  const int64_t end = platform.counterNow() + static_cast<int64_t>(pauseMs) * frequency / 1000;
  uint32_t leftMs = pauseMs;
  for (;;) {
    const WaitResult waited = platform.waitEvent(events_[kStopEvent], leftMs);
    if (waited != kWaitSignalled || stopRequested_.load(std::memory_order_seq_cst) != 0) return waited;
    portAsked = true;
    const int64_t left = end - platform.counterNow();
    if (left <= 0) return kWaitTimedOut;
    leftMs = static_cast<uint32_t>((left * 1000 + frequency - 1) / frequency);
  }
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
