// SPDX-License-Identifier: MIT
// The bounded lookup runs on the C library's own resolver threads (getaddrinfo_a): no thread of
// this library is left running when a lookup is abandoned, so the library may be unloaded while
// the resolver still works on it. An abandoned request stays allocated until the resolver is
// done with it, and is freed by a later lookup (or, once the library is gone, never: a few
// hundred bytes per abandoned lookup).
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "address_lookup.h"

namespace zel {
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

struct PendingLookup {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
};

addrinfo Hints(bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  return hints;
}

// Lookups given up while the resolver still ran; each is freed once the resolver is done with it.
std::mutex abandonedLock;
std::vector<PendingLookup*>& Abandoned() {
  // Never destroyed, so that unloading the library leaves the entries to the resolver untouched.
  static auto* abandoned = new std::vector<PendingLookup*>();
  return *abandoned;
}

void Free(PendingLookup* lookup) {
  if (lookup->request.ar_result != nullptr) freeaddrinfo(lookup->request.ar_result);
  delete lookup;
}

void FreeFinishedAbandoned() {
  std::lock_guard guard(abandonedLock);
  std::vector<PendingLookup*>& abandoned = Abandoned();
  for (size_t i = 0; i < abandoned.size();) {
    if (gai_error(&abandoned[i]->request) == EAI_INPROGRESS) {
      ++i;
      continue;
    }
    Free(abandoned[i]);
    abandoned[i] = abandoned.back();
    abandoned.pop_back();
  }
}

void Abandon(PendingLookup* lookup) {
  if (gai_cancel(&lookup->request) == EAI_CANCELED) return delete lookup;
  std::lock_guard guard(abandonedLock);
  try {
    Abandoned().push_back(lookup);
  } catch (...) {
    // No memory to note it: it stays with the resolver for good.
  }
}

}  // namespace

addrinfo* LookUpAddresses(const char* host, uint16_t port, uint32_t timeoutMs) {
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  const addrinfo numeric = Hints(true);
  if (getaddrinfo(host, service.c_str(), &numeric, &found) == 0) return found;
  if (kResolverThreadsUnseen) {
    const addrinfo any = Hints(false);
    return getaddrinfo(host, service.c_str(), &any, &found) == 0 ? found : nullptr;
  }

  FreeFinishedAbandoned();
  auto* lookup = new (std::nothrow) PendingLookup{};
  if (lookup == nullptr) return nullptr;
  try {
    lookup->host = host;
    lookup->service = service;
  } catch (...) {
    delete lookup;
    return nullptr;
  }
  lookup->hints = Hints(false);
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[1] = {&lookup->request};
  sigevent noNotice{};
  noNotice.sigev_notify = SIGEV_NONE;
  if (getaddrinfo_a(GAI_NOWAIT, requests, 1, &noNotice) != 0) {
    delete lookup;
    return nullptr;
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (gai_error(&lookup->request) == EAI_INPROGRESS) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      Abandon(lookup);
      return nullptr;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    gai_suspend(requests, 1, &wait);  // done, timed out or interrupted: the loop looks again
  }
  if (gai_error(&lookup->request) == 0) {
    found = lookup->request.ar_result;
    lookup->request.ar_result = nullptr;
  }
  Free(lookup);
  return found;
}

}  // namespace zel
