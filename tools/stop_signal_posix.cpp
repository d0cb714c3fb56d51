/*
 * While a scope lives, SIGINT and SIGTERM only set a flag that callers poll through StopRequested.
 * The flag and saved handlers are shared by the whole process, so scopes must not overlap: an
 * inner one would overwrite the saved handlers and clear a pending stop.
 */
#include <signal.h>

#include <atomic>

#include "stop_signal.h"

namespace zelctl {
namespace {

// Lock-free, so the handler may touch it (volatile sig_atomic_t would do for one thread only).
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction previousInt;
struct sigaction previousTerm;
struct sigaction previousPipe;

extern "C" void OnStopSignal(int) { stopRequested.store(true, std::memory_order_relaxed); }

}  // namespace

StopSignalScope::StopSignalScope() {
  // Cleared before the handlers go in, so a signal during setup still counts.
  stopRequested.store(false);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe);
}

StopSignalScope::~StopSignalScope() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
}

bool StopSignalScope::StopRequested() { return stopRequested.load(std::memory_order_relaxed); }

}  // namespace zelctl
