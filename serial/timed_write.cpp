// The exchange's two halves: TimedWrite on the application's thread writes a request and waits
// for its answer; OnNotify on the reader thread counts the accepted answer and releases it.
//
// The wait keeps the timing rules of a polling wait: the deadline is TimeOutMs from after the
// write, the completion flag is the only sign of an answer, and every pass tests the flag before
// the clock. It polls the flag only for a short spin, where most answers land; after that it
// sleeps on the answer-complete event, which OnNotify signals when it sets the flag for a
// sleeping waiter, and wakes to test the flag again or when the deadline comes.
#include <thread>

#include "nfsser.h"

namespace zel {
namespace {

// A round trip to a board on a local link takes some tens of microseconds; waking a sleeping
// thread costs about ten more, so the first stretch is spun. Longer spins only burn a core.
constexpr int64_t kAnswerSpinMicros = 100;

}  // namespace

int32_t NFSSER::TimedWrite(void* owner, const uint8_t* frame, size_t length) {
  return static_cast<NFSSER*>(owner)->TimedWrite(frame, static_cast<uint32_t>(length));
}

void NFSSER::OnNotify(void* owner, uint8_t command) { static_cast<NFSSER*>(owner)->OnNotify(command); }

int32_t NFSSER::TimedWrite(const uint8_t* frame, uint32_t length) {
  const SerialPlatform& platform = *platform_;
  // Cleared before the frame leaves, so that this request's answer cannot be overwritten.
  completion_.store(0, std::memory_order_seq_cst);
  pending_.fetch_add(1, std::memory_order_seq_cst);
  // The result is not examined: a frame that did not go out simply gets no answer.
  const PortHandle port = port_.load(std::memory_order_acquire);
  if (port != kInvalidPort) (void)platform.writeAll(port, frame, length);

  const int64_t frequency = platform.counterFrequency();
  const int64_t start = platform.counterNow();
  const int64_t limit = static_cast<int64_t>(TimeOutMs) * frequency / 1000;
  const int64_t spinTicks = kAnswerSpinMicros * frequency / 1000000;
  const EventHandle answerComplete = events_[kAnswerCompleteEvent];
  for (;;) {
    if (completion_.load(std::memory_order_acquire) == 1) return 1;
    const int64_t elapsed = platform.counterNow() - start;
    // A reader that has stopped reading the port delivers no answer: give up at once.
    if (elapsed > limit || readerGone_.load(std::memory_order_seq_cst) != 0) {
      GiveUp();
      return 0;
    }
    if (elapsed < spinTicks || answerComplete == kNoEvent) {
      // Hands the core to any thread that waits for one (on a small machine that may be the
      // very reader thread or board this answer depends on); returns at once otherwise.
      std::this_thread::yield();
      continue;
    }
    // Announce the sleep before the last look at the flag; OnNotify sets the flag before it looks
    // at the announcement, so one of the two always sees the other and no wake-up is lost.
    waiterAsleep_.store(1, std::memory_order_seq_cst);
    if (completion_.load(std::memory_order_seq_cst) != 1 && readerGone_.load(std::memory_order_seq_cst) == 0) {
      // Round up so the sleep never ends before the deadline it aims at; the last tick is spun.
      const int64_t left = limit - elapsed;
      const int64_t leftMs = (left * 1000 + frequency - 1) / frequency;
      (void)platform.waitEvent(answerComplete, static_cast<uint32_t>(leftMs));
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
    if (waiterAsleep_.load(std::memory_order_seq_cst) != 0 && events_[kAnswerCompleteEvent] != kNoEvent) {
      platform_->signalEvent(events_[kAnswerCompleteEvent]);
    }
  }
  timedOut_.store(0, std::memory_order_seq_cst);
}

}  // namespace zel
