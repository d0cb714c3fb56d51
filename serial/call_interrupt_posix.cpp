// SPDX-License-Identifier: MIT
// The watcher: one thread of the library's own, started at the first exchange, that reads the
// descriptor for the rest of the process (or until its writer is gone).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "call_interrupt.h"

namespace zel {
namespace {

std::atomic<int> watchedDescriptor{-1};
pthread_t watchedThread;  // written before watchedDescriptor is published
std::once_flag watcherStarted;
// Interrupts read so far; a wait compares it with the value it began with.
std::atomic<uint32_t> interrupts{0};
// The wait running on the watched thread, if any; the lock keeps it alive while it is woken.
std::mutex waitLock;
const InterruptibleWait* runningWait = nullptr;

void Interrupt() {
  const std::lock_guard<std::mutex> held(waitLock);
  interrupts.fetch_add(1, std::memory_order_seq_cst);
  if (runningWait != nullptr) runningWait->wake(runningWait->context);
}

// Reads what is queued; false once the descriptor has nothing more to give (its writer closed it,
// or it failed), and then the watch ends.
bool ReadQueued(int descriptor) {
  unsigned char bytes[64];
  for (;;) {
    const ssize_t got = read(descriptor, bytes, sizeof bytes);
    if (got > 0) {
      for (ssize_t i = 0; i < got; ++i) {
        if (bytes[i] == SIGINT) {
          Interrupt();
          break;
        }
      }
      if (static_cast<size_t>(got) < sizeof bytes) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void* Watch(void*) {
  const int descriptor = watchedDescriptor.load(std::memory_order_acquire);
  for (;;) {
    pollfd readable{descriptor, POLLIN, 0};
    const int ready = poll(&readable, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (readable.revents & (POLLERR | POLLNVAL)) != 0) break;
    if ((readable.revents & (POLLIN | POLLHUP)) != 0 && !ReadQueued(descriptor)) break;
  }
  return nullptr;
}

// Signals that came before the first exchange on the watched thread (a Ctrl-C the program caught
// and went on from, say) are no interrupt of any call: dropped here, they cannot end the first
// one. Only what is queued now is read, so a blocking descriptor does not hold the call up.
void DropQueued(int descriptor) {
  unsigned char bytes[64];
  for (;;) {
    pollfd readable{descriptor, POLLIN, 0};
    if (poll(&readable, 1, 0) != 1 || (readable.revents & POLLIN) == 0) return;
    if (read(descriptor, bytes, sizeof bytes) <= 0) return;
  }
}

void StartWatcher() {
  DropQueued(watchedDescriptor.load(std::memory_order_acquire));
  // The watcher runs this code for the rest of the process, so the code stays loaded.
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&StartWatcher), &self) != 0 && self.dli_fname != nullptr) {
    (void)dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
  // No signal is taken on this thread: the host's handlers run where it expects them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, &Watch, nullptr) == 0) pthread_detach(watcher);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void WatchInterruptsFromEnvironment() noexcept {
  const char* text = std::getenv(kInterruptDescriptorVariable);
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  errno = 0;
  const long descriptor = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || descriptor < 0 || descriptor > INT_MAX) return;
  // A number that names no open descriptor is ignored rather than watched.
  if (fcntl(static_cast<int>(descriptor), F_GETFD) == -1) return;
  WatchInterrupts(static_cast<int>(descriptor));
}

void WatchInterrupts(int descriptor) noexcept {
  if (descriptor < 0) return;
  watchedThread = pthread_self();
  watchedDescriptor.store(descriptor, std::memory_order_release);
}

InterruptibleWait::InterruptibleWait(void (*wakeUp)(void*), void* wakeContext) noexcept
    : wake(wakeUp), context(wakeContext) {
  if (watchedDescriptor.load(std::memory_order_acquire) < 0) return;
  // Started by the first exchange of any thread, so that the descriptor is read (and cannot
  // fill) also in a program whose watched thread never calls.
  try {
    std::call_once(watcherStarted, StartWatcher);
  } catch (...) {
    return;  // no watcher: the wait goes on to its own end, as without the variable
  }
  if (!pthread_equal(pthread_self(), watchedThread)) return;
  const std::lock_guard<std::mutex> held(waitLock);
  runningWait = this;
  interruptsAtStart_ = interrupts.load(std::memory_order_seq_cst);
  registered_ = true;
}

InterruptibleWait::~InterruptibleWait() {
  if (!registered_) return;
  const std::lock_guard<std::mutex> held(waitLock);
  runningWait = nullptr;
}

bool InterruptibleWait::Interrupted() const noexcept {
  return registered_ && interrupts.load(std::memory_order_seq_cst) != interruptsAtStart_;
}

}  // namespace zel
