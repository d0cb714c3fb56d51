// SPDX-License-Identifier: MIT
// Ctrl-C for a call that waits on its board (POSIX). ZELPORT_INTERRUPT_FD names a descriptor,
// open in the process, that the library watches on a thread of its own from the first exchange
// of any thread on: a byte equal to SIGINT's number read from it ends the wait of the exchange
// running then on the thread that loaded the library (normally the main thread, the one Ctrl-C
// is for). The exchange gives up as after a timeout but runs no recovery (that would wait
// again): the call fails with ZEL_ERR_TIMEOUT_FATAL and the handle is link-lost. Other threads'
// calls, and calls that start after the byte was read, are untouched; other bytes are read and
// ignored. A host language fills the descriptor from its signal handler (Python:
// signal.set_wakeup_fd), so a program blocked in a call answers Ctrl-C at once. Read once, when
// the library is loaded. On Windows the variable is not read and no call is ended early.
#pragma once

#include <cstdint>

namespace zel {

inline constexpr char kInterruptDescriptorVariable[] = "ZELPORT_INTERRUPT_FD";

// Reads ZELPORT_INTERRUPT_FD and, when it names an open descriptor, watches it for the calling
// thread's exchanges. Called where the library is loaded.
void WatchInterruptsFromEnvironment() noexcept;
// Watches `descriptor` (a negative one: nothing) for the calling thread's exchanges.
void WatchInterrupts(int descriptor) noexcept;

// One exchange's wait, registered for its length when it runs on the watched thread, so that an
// interrupt wakes it through `wake(context)`. Without a watched descriptor it costs an atomic
// load; with one, a once-flag test on other threads and a lock taken twice on the watched one.
class InterruptibleWait {
 public:
  InterruptibleWait(void (*wake)(void* context), void* context) noexcept;
  ~InterruptibleWait();
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;

  // True once an interrupt came since the wait began.
  bool Interrupted() const noexcept;

  void (*const wake)(void* context);
  void* const context;

 private:
  bool registered_ = false;
  uint32_t interruptsAtStart_ = 0;
};

}  // namespace zel
