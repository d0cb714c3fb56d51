// SPDX-License-Identifier: MIT
// A name lookup beside its caller, on a thread of its own that the caller stops waiting for when
// the time is up. That thread's code lives in this module, so the thread holds a reference on the
// module, taken before it starts, and drops it with FreeLibraryAndExitThread as its last act: an
// application that frees the library while an abandoned lookup runs only lowers the count, and the
// module goes when the lookup ends. The thread touches only the state it shares with its request.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "hosts_file.h"
#include "lookup_pool.h"

namespace zel::lookup {
namespace {

// What the request and its thread share; the last of them to let go frees it.
struct Shared {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;          // under lock
  addrinfo* found = nullptr;  // under lock
  std::string host;
  std::string service;
};

// What the lookup thread is handed: the shared state and the module reference it owns.
struct LookupStart {
  std::shared_ptr<Shared> shared;
  HMODULE module;
};

// Everything the thread does before it lets the module go; every object it made is gone when it
// returns.
void RunLookup(std::shared_ptr<Shared> shared) {
  addrinfo* found = ResolveNow(shared->host.c_str(), shared->service.c_str(), false);
  std::lock_guard<std::mutex> guard(shared->lock);
  shared->found = found;
  shared->done = true;
  shared->finished.notify_all();
}

DWORD WINAPI LookupMain(void* parameter) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<LookupStart> start(static_cast<LookupStart*>(parameter));
    module = start->module;
    RunLookup(std::move(start->shared));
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

struct Request {
  std::shared_ptr<Shared> shared;
};

addrinfo* ResolveNow(const char* host, const char* service, bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  return getaddrinfo(host, service, &hints, &found) == 0 ? found : nullptr;
}

// A name the hosts file lists, and localhost, which Windows answers itself.
bool ResolvedOnCallersThread(const char* host) {
  if (_stricmp(host, "localhost") == 0) return true;
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  return HostsFileLists((std::string(folder, length) + "\\drivers\\etc\\hosts").c_str(), host);
}

Request* Start(const std::string& host, const std::string& service) {
  auto request = std::make_unique<Request>();
  request->shared = std::make_shared<Shared>();
  request->shared->host = host;
  request->shared->service = service;
  auto start = std::make_unique<LookupStart>(LookupStart{request->shared, nullptr});
  start->module = ReferenceThisModule();
  if (start->module == nullptr) return nullptr;
  const HANDLE thread = CreateThread(nullptr, 0, &LookupMain, start.get(), 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(start->module);
    return nullptr;
  }
  start.release();  // the thread's now
  CloseHandle(thread);
  return request.release();
}

bool Running(Request& request) {
  std::lock_guard<std::mutex> guard(request.shared->lock);
  return !request.shared->done;
}

void Wait(Request& request, Clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(request.shared->lock);
  request.shared->finished.wait_until(guard, deadline, [&] { return request.shared->done; });
}

// A thread cannot be told to stop a lookup: it runs on.
bool Cancel(Request& /*request*/) { return false; }

addrinfo* TakeResult(Request& request) {
  std::lock_guard<std::mutex> guard(request.shared->lock);
  addrinfo* found = request.shared->found;
  request.shared->found = nullptr;
  return found;
}

void Free(Request* request) {
  if (addrinfo* found = TakeResult(*request)) freeaddrinfo(found);
  delete request;
}

}  // namespace zel::lookup
