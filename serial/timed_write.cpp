// SPDX-License-Identifier: MIT
// The exchange's two halves: TimedWrite on the application's thread writes a request and waits
// for its answer; OnNotify (on whichever thread fed the answer to the engine) counts the accepted
// answer and releases it.
//
// The deadline is TimeOutMs from after the write, the completion flag is the only sign of an
// answer, and every pass tests the flag before the clock, so an answer that came in time is never
// reported late. The caller takes the port role (nfsser.h) and reads its answer itself: an answer
// costs one write, one wait on the port and one read per piece, and one wake, the caller's. Only
// while the reader thread lets go of the port does the caller spin on the flag, for about as long
// as recent answers took, then sleep on the answer-complete event.
#include <algorithm>
#include <thread>

#include "call_interrupt.h"
#include "nfsser.h"
#include "wire_capture.h"

namespace zel {
namespace {

// The longest the caller spins on the flag while the reader thread holds the port: a round trip
// on a local link takes some tens of microseconds and waking a sleeping thread about ten more.
constexpr int64_t kAnswerSpinMicros = 100;
// Within that, the spin lasts this many times the time recent answers took (a slow link gets no
// spin at all, only the sleep): the reader thread's wake comes on top of the round trip.
constexpr int64_t kSpinPerAnswerTime = 2;

static_assert(kTransmitBufferSize <= kLargestRecord && kReceiveChunkSize <= kLargestRecord,
              "the capture keeps every frame and chunk whole");

}  // namespace

int32_t NFSSER::TimedWrite(void* owner, const uint8_t* frame, size_t length) {
  return static_cast<NFSSER*>(owner)->TimedWrite(frame, static_cast<uint32_t>(length));
}

void NFSSER::OnNotify(void* owner, uint8_t command) { static_cast<NFSSER*>(owner)->OnNotify(command); }

int32_t NFSSER::ReadAndFeed(PortHandle port) {
  const int32_t got = stream_.readNow(port, receiveChunk_, static_cast<uint32_t>(kReceiveChunkSize));
  if (got > 0) {
    if (capture_ != nullptr) capture_->Received(receiveChunk_, static_cast<size_t>(got));
    Feed(&engine, receiveChunk_, static_cast<size_t>(got));
  }
  return got;
}

bool NFSSER::ServeOwnAnswer(PortHandle port, uint32_t leftMs) {
  // Waits first: right after the write the answer is not there yet, and bytes already queued end
  // the wait at once. The answer-complete event stands in the stop event's place: the stop
  // belongs to the reader thread, and no one signals the answer event for a caller that holds the
  // port (a stale signal only ends this wait early).
  const WaitResult waited = stream_.waitReadable(port, events_[kAnswerCompleteEvent], leftMs);
  if (waited == kWaitHangUp || waited == kWaitFailed) return false;
  if (waited != kWaitReadable) return true;
  return ReadAndFeed(port) >= 0;
}

void NFSSER::AskForPort() {
  if (events_[kStopEvent] != kNoEvent) platform_->signalEvent(events_[kStopEvent]);
}

void NFSSER::WakeForInterrupt(void* owner) {
  NFSSER& connection = *static_cast<NFSSER*>(owner);
  // Ends either wait of TimedWrite: on the port (the event stands in for the stop) or asleep.
  if (connection.events_[kAnswerCompleteEvent] != kNoEvent) {
    connection.platform_->signalEvent(connection.events_[kAnswerCompleteEvent]);
  }
}

void NFSSER::WakeSleepingWaiter() {
  if (waiterAsleep_.load(std::memory_order_seq_cst) != 0 && events_[kAnswerCompleteEvent] != kNoEvent) {
    platform_->signalEvent(events_[kAnswerCompleteEvent]);
  }
}

int32_t NFSSER::TimedWrite(const uint8_t* frame, uint32_t length) {
  const SerialPlatform& platform = *platform_;
  // Registered before the frame leaves: an interrupt from then on ends the waits below.
  const InterruptibleWait interruptible(&WakeForInterrupt, this);
  // Cleared before the frame leaves, so that this request's answer cannot be overwritten.
  completion_.store(0, std::memory_order_seq_cst);
  pending_.fetch_add(1, std::memory_order_seq_cst);
  const PortHandle port = port_.load(std::memory_order_acquire);
  const EventHandle answerComplete = events_[kAnswerCompleteEvent];
  // The caller takes the port role before its frame leaves and keeps it until the call ends, so
  // that the answer is its own to read: no other thread wakes for it and nothing is handed across.
  // The reader thread, found holding the role (it watches an idle port), is asked for it before
  // the write, so that it lets go while the frame and its answer travel.
  bool serveOwn = port != kInvalidPort && answerComplete != kNoEvent;
  bool holdingPort = serveOwn && TakePort();
  if (serveOwn && !holdingPort) AskForPort();
  if (capture_ != nullptr && port != kInvalidPort) capture_->Sent(frame, length);
  // The result is not examined: a frame that did not go out simply gets no answer.
  if (port != kInvalidPort) (void)stream_.writeAll(port, frame, length);

  const int64_t frequency = platform.counterFrequency();
  const int64_t start = platform.counterNow();
  const int64_t limit = static_cast<int64_t>(TimeOutMs) * frequency / 1000;
  const int64_t longestSpin = kAnswerSpinMicros * frequency / 1000000;
  const int64_t spinTicks =
      recentAnswerTicks_ == 0 ? longestSpin : std::min(longestSpin, kSpinPerAnswerTime * recentAnswerTicks_);
  const auto endCall = [&] {
    if (!holdingPort) return;
    // The reader thread stays off the port while callers keep reading it.
    callerFeeds_.fetch_add(1, std::memory_order_relaxed);
    ReleasePort();
  };
  for (;;) {
    if (completion_.load(std::memory_order_acquire) == 1) {
      endCall();
      // Averaged over the last few answers (weight 1/4), so that one slow answer does not set
      // the next spin.
      const int64_t took = platform.counterNow() - start;
      recentAnswerTicks_ += (took - recentAnswerTicks_) / 4;
      return 1;
    }
    const int64_t elapsed = platform.counterNow() - start;
    // A port that is gone delivers no answer: give up at once. So does an interrupted wait.
    const bool interrupted = interruptible.Interrupted();
    if (elapsed > limit || readerGone_.load(std::memory_order_seq_cst) != 0 || interrupted) {
      endCall();
      if (interrupted) interrupted_.store(1, std::memory_order_release);
      GiveUp();
      return 0;
    }
    // Round up so that no sleep ends before the deadline it aims at; the last tick is spun.
    const int64_t left = limit - elapsed;
    const uint32_t leftMs = static_cast<uint32_t>((left * 1000 + frequency - 1) / frequency);
    if (serveOwn && !holdingPort) holdingPort = TakePort();
    if (holdingPort) {
      if (!ServeOwnAnswer(port, leftMs)) {
        // Hung up or failing under this caller: the link is lost now, not when the reader thread
        // next looks (it finds the same and ends).
        endCall();
        holdingPort = false;
        serveOwn = false;
        MarkReaderGone();
      }
      continue;
    }
    if (elapsed < spinTicks || answerComplete == kNoEvent) {
      // The reader thread lets go of the port within a wake-up. Hands the core to any thread that
      // waits for one (on a small machine that may be the very reader thread or board this
      // answer depends on); returns at once otherwise.
      std::this_thread::yield();
      continue;
    }
    // Announce the sleep before the last look at the flag and the port; OnNotify sets the flag,
    // and the reader thread lets go of the port, before they look at the announcement, so one of
    // the two always sees the other and no wake-up is lost.
    waiterAsleep_.store(1, std::memory_order_seq_cst);
    if (completion_.load(std::memory_order_seq_cst) != 1 &&
        readerGone_.load(std::memory_order_seq_cst) == 0 &&
        !(serveOwn && !portTaken_.load(std::memory_order_seq_cst))) {
      (void)platform.waitEvent(answerComplete, leftMs);
    }
    waiterAsleep_.store(0, std::memory_order_relaxed);
  }
}

void NFSSER::GiveUp() {
  timedOut_.store(1, std::memory_order_seq_cst);
  // The answer may have been accepted between the completion test and the store above. Then the
  // flag would swallow the next answer, the recovery's own, and a board that answered everything
  // would be reported as fatally silent. OnNotify tests the flag before it sets the completion
  // flag and clears it after, so seeing the completion flag here means that the answer was
  // counted without the flag: take it back. The request still counts as timed out, as the
  // deadline had passed when it was tested.
  if (completion_.load(std::memory_order_seq_cst) == 1) timedOut_.store(0, std::memory_order_seq_cst);
  TimeOutMs = kDefaultTimeOutMs;
  linkLost_.store(1, std::memory_order_seq_cst);
}

void NFSSER::OnNotify(uint8_t command) {
  if (command == wire::SNAPSHOT) return;
  uint32_t count = pending_.load(std::memory_order_seq_cst);
  while (count > 0 && !pending_.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst)) {
  }
  const uint32_t now = count > 0 ? count - 1 : 0;
  if (timedOut_.load(std::memory_order_seq_cst) == 0 && now == 0) {
    // Release (and more): the record and destination Decode filled are visible to whoever sees
    // the flag. A spinning waiter needs no event, and signalling costs a system call on the road
    // of every answer, so the event is signalled only for a waiter that announced its sleep.
    completion_.store(1, std::memory_order_seq_cst);
    answersReleased_.fetch_add(1, std::memory_order_relaxed);
    WakeSleepingWaiter();
  }
  timedOut_.store(0, std::memory_order_seq_cst);
}

}  // namespace zel
