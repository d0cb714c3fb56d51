// SPDX-License-Identifier: MIT
// The lookup runs on a thread of its own that the caller stops waiting for when the time is up.
// That thread's code lives in this module, so the thread holds a reference on the module, taken
// before it starts, and drops it with FreeLibraryAndExitThread as its last act: an application
// that frees the library while an abandoned lookup runs only lowers the count, and the module
// goes when the lookup ends.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "address_lookup.h"

namespace zel {
namespace {

struct PendingLookup {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  addrinfo* result = nullptr;
  std::string host;
  std::string service;
};

// What the lookup thread is handed: the shared state and the module reference it owns.
struct LookupStart {
  std::shared_ptr<PendingLookup> pending;
  HMODULE module;
};

addrinfo Hints(bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  return hints;
}

// Everything the thread does before it lets the module go; every object it made is gone when it
// returns.
void RunLookup(std::shared_ptr<PendingLookup> pending) {
  const addrinfo hints = Hints(false);
  addrinfo* result = nullptr;
  if (getaddrinfo(pending->host.c_str(), pending->service.c_str(), &hints, &result) != 0) result = nullptr;
  std::lock_guard<std::mutex> guard(pending->lock);
  if (pending->abandoned) {
    if (result != nullptr) freeaddrinfo(result);
    return;
  }
  pending->result = result;
  pending->done = true;
  pending->finished.notify_all();
}

DWORD WINAPI LookupMain(void* parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<LookupStart> start(static_cast<LookupStart*>(parameter));
    module = start->module;
    RunLookup(std::move(start->pending));
  }
  FreeLibraryAndExitThread(module, 0);
}

// A reference on the module that holds this code; null when it cannot be taken.
HMODULE ReferenceThisModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&LookupMain)), &module))
    return nullptr;
  return module;
}

}  // namespace

addrinfo* LookUpAddresses(const char* host, uint16_t port, uint32_t timeoutMs) {
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  const addrinfo numeric = Hints(true);
  if (getaddrinfo(host, service.c_str(), &numeric, &found) == 0) return found;

  try {
    auto pending = std::make_shared<PendingLookup>();
    pending->host = host;
    pending->service = service;
    const HMODULE module = ReferenceThisModule();
    if (module == nullptr) return nullptr;
    auto* start = new LookupStart{pending, module};
    const HANDLE thread = CreateThread(nullptr, 0, &LookupMain, start, 0, nullptr);
    if (thread == nullptr) {
      delete start;
      FreeLibrary(module);
      return nullptr;
    }
    CloseHandle(thread);
    std::unique_lock<std::mutex> guard(pending->lock);
    if (!pending->finished.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return pending->done; })) {
      pending->abandoned = true;
      return nullptr;
    }
    return pending->result;
  } catch (...) {
    return nullptr;  // no memory: the name cannot be resolved now
  }
}

}  // namespace zel
