// SPDX-License-Identifier: MIT
// A name lookup beside its caller, on the C library's own resolver threads (getaddrinfo_a): no
// thread of this library is left running when a lookup is abandoned, so the library may be
// unloaded while the resolver still works on it. An abandoned request stays allocated until the
// resolver is done with it, and is freed by a later lookup (or, once the library is gone, never:
// a few hundred bytes per abandoned lookup). The resolver has a pool of threads (20 in the C
// library); the pool of lookup_pool.cpp leaves most of them to the rest of the process.
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <new>
#include <string>

#include "hosts_file.h"
#include "lookup_pool.h"

namespace zel::lookup {
namespace {

// The thread sanitizer does not see the threads getaddrinfo_a starts inside the C library and
// crashes on their first allocation, so its builds resolve names on the caller's thread, unbounded.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResolverThreadsUnseen = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kResolverThreadsUnseen = true;
#else
constexpr bool kResolverThreadsUnseen = false;
#endif
#else
constexpr bool kResolverThreadsUnseen = false;
#endif

constexpr char kHostsFile[] = "/etc/hosts";

addrinfo Hints(bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  return hints;
}

}  // namespace

// The request and what it points at, which the resolver reads while it runs.
struct Request {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
};

addrinfo* ResolveNow(const char* host, const char* service, bool numericOnly) {
  const addrinfo hints = Hints(numericOnly);
  addrinfo* found = nullptr;
  return getaddrinfo(host, service, &hints, &found) == 0 ? found : nullptr;
}

// The C library answers a name the hosts file lists from the file, before any name server.
bool ResolvedOnCallersThread(const char* host) {
  return kResolverThreadsUnseen || HostsFileLists(kHostsFile, host);
}

Request* Start(const std::string& host, const std::string& service) {
  auto* request = new (std::nothrow) Request{};
  if (request == nullptr) return nullptr;
  try {
    request->host = host;
    request->service = service;
  } catch (...) {
    delete request;
    return nullptr;
  }
  request->hints = Hints(false);
  request->request.ar_name = request->host.c_str();
  request->request.ar_service = request->service.c_str();
  request->request.ar_request = &request->hints;
  gaicb* requests[1] = {&request->request};
  sigevent noNotice{};
  noNotice.sigev_notify = SIGEV_NONE;
  if (getaddrinfo_a(GAI_NOWAIT, requests, 1, &noNotice) != 0) {
    delete request;
    return nullptr;
  }
  return request;
}

bool Running(Request& request) { return gai_error(&request.request) == EAI_INPROGRESS; }

void Wait(Request& request, Clock::time_point deadline) {
  const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timespec wait{
      static_cast<time_t>(seconds.count()),
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
  const gaicb* requests[1] = {&request.request};
  gai_suspend(requests, 1, &wait);  // done, timed out or interrupted: the caller looks again
}

// The resolver takes the request back if it had not begun; otherwise it keeps it until done.
bool Cancel(Request& request) { return gai_cancel(&request.request) == EAI_CANCELED; }

addrinfo* TakeResult(Request& request) {
  if (gai_error(&request.request) != 0) return nullptr;
  addrinfo* found = request.request.ar_result;
  request.request.ar_result = nullptr;
  return found;
}

void Free(Request* request) {
  if (request->request.ar_result != nullptr) freeaddrinfo(request->request.ar_result);
  delete request;
}

}  // namespace zel::lookup
