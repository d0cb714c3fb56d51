// SPDX-License-Identifier: MIT
// The DLL entry point: attaching to a process sets LastError to 99. At the process's end (a
// detach with `reserved` set) every other thread is gone already, the capture writers among them,
// so what they had queued is written here. Every notification reports success, and nothing else
// happens here (no board is opened or closed).
#include <windows.h>

#include "last_error.h"
#include "wire_capture.h"
#include "zelport.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) zel::api::ResetLastErrorOnLoad();
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) zel::DrainCapturesAtProcessEnd();
  return TRUE;
}
