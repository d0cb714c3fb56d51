// SPDX-License-Identifier: MIT
// The DLL entry point: attaching to a process sets LastError to 99; every notification
// reports success, and nothing else happens here (no board is opened or closed).
#include <windows.h>

#include "last_error.h"
#include "zelport.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) zel::api::StoreLastError(ZEL_ERR_NOT_CALLED);
  return TRUE;
}
