// SPDX-License-Identifier: MIT
// zelsim runs until the user stops it: Ctrl-C or SIGTERM (POSIX, stop_signal_posix.cpp), Ctrl-C,
// Ctrl-Break or a closed console (Windows, stop_signal_win32.cpp).
#pragma once

namespace zel::sim {

// Called before any thread starts, so that only WaitForStopSignal sees the signals.
void CatchStopSignals();
// Returns once a stop signal came.
void WaitForStopSignal();

}  // namespace zel::sim
