// SPDX-License-Identifier: MIT
#include <windows.h>

#include "stop_signal.h"

namespace zel::sim {
namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    SetEvent(stopEvent);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void CatchStopSignals() {
  // Manual reset: once set it stays set, so every later wait returns at once.
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Registered after the event is made, since the handler runs on another thread and uses it.
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WaitForStopSignal() { WaitForSingleObject(stopEvent, INFINITE); }

}  // namespace zel::sim
