// SPDX-License-Identifier: MIT
#include <pthread.h>
#include <signal.h>

#include "stop_signal.h"

namespace zel::sim {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void CatchStopSignals() {
  // Blocked before the serving threads start, so that they inherit the mask and only sigwait
  // takes the signals.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopSignal() {
  const sigset_t signals = StopSignals();
  int signal = 0;
  sigwait(&signals, &signal);
}

}  // namespace zel::sim
