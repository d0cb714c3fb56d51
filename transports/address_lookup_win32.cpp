// SPDX-License-Identifier: MIT
// The lookup runs on a thread of its own that the caller stops waiting for when the time is up.
// That thread's code lives in this module, so the thread holds a reference on the module, taken
// before it starts, and drops it with FreeLibraryAndExitThread as its last act: an application
// that frees the library while an abandoned lookup runs only lowers the count, and the module
// goes when the lookup ends.
//
// So that abandoned lookups never pile up, at most kLookupsInFlight names are being resolved at
// once, abandoned ones included; a caller for a name whose abandoned lookup still runs takes it
// over instead of starting another, and a new name waits for a free place within its own bound.
// A name the hosts file lists (and localhost, which Windows answers itself) is resolved on the
// caller's thread, so it never waits behind them.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "address_lookup.h"
#include "hosts_file.h"

namespace zel {
namespace {

constexpr size_t kLookupsInFlight = 8;

// Guarded by LookupsLock(), as is the list of lookups in flight.
struct PendingLookup {
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;  // nobody waits for it now: its thread frees what it finds
  addrinfo* result = nullptr;
  std::string host;
  std::string service;
};

// Never destroyed: a lookup thread may use them after the library was unloaded by the
// application, until its module reference lets the code go.
std::mutex& LookupsLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::vector<std::shared_ptr<PendingLookup>>& Lookups() {
  static auto* lookups = new std::vector<std::shared_ptr<PendingLookup>>();
  return *lookups;
}

void Forget(const std::shared_ptr<PendingLookup>& pending) {
  auto& lookups = Lookups();
  lookups.erase(std::remove(lookups.begin(), lookups.end(), pending), lookups.end());
}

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
  std::lock_guard<std::mutex> guard(LookupsLock());
  if (pending->abandoned) {
    Forget(pending);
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

// True when the system's hosts file lists `host`, or it is localhost.
bool ResolvedLocally(const char* host) {
  if (_stricmp(host, "localhost") == 0) return true;
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  return HostsFileLists((std::string(folder, length) + "\\drivers\\etc\\hosts").c_str(), host);
}

// Under LookupsLock(): the abandoned lookup of the same name and port if one still runs, else a
// new one with its thread; null while kLookupsInFlight run (`busy`) or when none can start.
std::shared_ptr<PendingLookup> Claim(const std::string& host, const std::string& service, bool& busy) {
  busy = false;
  for (const auto& pending : Lookups()) {
    if (pending->abandoned && pending->host == host && pending->service == service) {
      pending->abandoned = false;
      return pending;
    }
  }
  if (Lookups().size() >= kLookupsInFlight) {
    busy = true;
    return nullptr;
  }
  auto pending = std::make_shared<PendingLookup>();
  pending->host = host;
  pending->service = service;
  Lookups().reserve(Lookups().size() + 1);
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
  Lookups().push_back(pending);
  return pending;
}

}  // namespace

addrinfo* LookUpAddresses(const char* host, uint16_t port, uint32_t timeoutMs) {
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  const addrinfo numeric = Hints(true);
  if (getaddrinfo(host, service.c_str(), &numeric, &found) == 0) return found;

  try {
    if (ResolvedLocally(host)) {
      const addrinfo any = Hints(false);
      return getaddrinfo(host, service.c_str(), &any, &found) == 0 ? found : nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> guard(LookupsLock());
    std::shared_ptr<PendingLookup> pending;
    for (;;) {
      bool busy = false;
      pending = Claim(host, service, busy);
      if (pending != nullptr) break;
      if (!busy || std::chrono::steady_clock::now() >= deadline) return nullptr;
      // A place frees when a lookup in flight ends.
      guard.unlock();
      Sleep(50);
      guard.lock();
    }
    if (!pending->finished.wait_until(guard, deadline, [&] { return pending->done; })) {
      pending->abandoned = true;
      return nullptr;
    }
    Forget(pending);
    return pending->result;
  } catch (...) {
    return nullptr;  // no memory: the name cannot be resolved now
  }
}

}  // namespace zel
