// SPDX-License-Identifier: MIT
// The bounded lookup runs on the C library's own resolver threads (getaddrinfo_a): no thread of
// this library is left running when a lookup is abandoned, so the library may be unloaded while
// the resolver still works on it. An abandoned request stays allocated until the resolver is
// done with it, and is freed by a later lookup (or, once the library is gone, never: a few
// hundred bytes per abandoned lookup).
//
// The resolver has a pool of threads (20 in the C library), and a name server that never answers
// holds one for as long as its own timeouts say (resolv.conf's timeout times attempts, minutes
// at worst), long after the open gave up. So that abandoned lookups never starve the next open:
// - a numeric address is read at once, and a name the hosts file lists is resolved on the
//   caller's thread (the C library answers it from the file, before any name server);
// - at most kLookupsInFlight names are with the resolver at once, abandoned ones included, and an
//   open of a name whose abandoned lookup still runs waits for that one instead of starting
//   another. When all are taken, a new name waits for a free one within its own time bound.
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "address_lookup.h"
#include "hosts_file.h"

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

// Leaves most of the resolver's threads to the rest of the process.
constexpr size_t kLookupsInFlight = 8;
constexpr char kHostsFile[] = "/etc/hosts";

// One name with the resolver. `claimed` while a caller waits for it; an unclaimed one still in
// progress was abandoned, and the next caller for the same name and port takes it over.
struct Lookup {
  std::string host;
  std::string service;
  addrinfo hints{};
  gaicb request{};
  bool claimed = false;
};

addrinfo Hints(bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  return hints;
}

std::mutex lookupsLock;
std::vector<Lookup*>& Lookups() {
  // Never destroyed, so that unloading the library leaves the entries to the resolver untouched.
  static auto* lookups = new std::vector<Lookup*>();
  return *lookups;
}

void Free(Lookup* lookup) {
  if (lookup->request.ar_result != nullptr) freeaddrinfo(lookup->request.ar_result);
  delete lookup;
}

// Under lookupsLock: forgets `lookup`, which the caller then owns.
void Remove(Lookup* lookup) {
  std::vector<Lookup*>& lookups = Lookups();
  lookups.erase(std::find(lookups.begin(), lookups.end(), lookup));
}

// A lookup of host:service for the caller to wait on: the abandoned one for the same name if it
// still runs, else a new one; null while kLookupsInFlight are with the resolver (or on failure).
Lookup* Claim(const std::string& host, const std::string& service, bool& busy) {
  std::lock_guard guard(lookupsLock);
  std::vector<Lookup*>& lookups = Lookups();
  busy = false;
  for (size_t i = 0; i < lookups.size();) {
    Lookup* lookup = lookups[i];
    if (lookup->claimed) {
      ++i;
      continue;
    }
    if (gai_error(&lookup->request) != EAI_INPROGRESS) {
      // Its caller left; what it found is not kept, since it may be old by now.
      lookups.erase(lookups.begin() + static_cast<std::ptrdiff_t>(i));
      Free(lookup);
      continue;
    }
    if (lookup->host == host && lookup->service == service) {
      lookup->claimed = true;
      return lookup;
    }
    ++i;
  }
  if (lookups.size() >= kLookupsInFlight) {
    busy = true;
    return nullptr;
  }
  auto* lookup = new (std::nothrow) Lookup{};
  if (lookup == nullptr) return nullptr;
  try {
    lookup->host = host;
    lookup->service = service;
    lookups.reserve(lookups.size() + 1);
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
  lookup->claimed = true;
  lookups.push_back(lookup);
  return lookup;
}

// The caller stops waiting: the resolver keeps the lookup until it is done (or takes it back if
// it had not begun), and the next caller for the same name may take it over.
void Abandon(Lookup* lookup) {
  std::lock_guard guard(lookupsLock);
  lookup->claimed = false;
  if (gai_cancel(&lookup->request) == EAI_CANCELED) {
    Remove(lookup);
    Free(lookup);
  }
}

}  // namespace

addrinfo* LookUpAddresses(const char* host, uint16_t port, uint32_t timeoutMs) {
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  const addrinfo numeric = Hints(true);
  if (getaddrinfo(host, service.c_str(), &numeric, &found) == 0) return found;
  if (kResolverThreadsUnseen || HostsFileLists(kHostsFile, host)) {
    const addrinfo any = Hints(false);
    return getaddrinfo(host, service.c_str(), &any, &found) == 0 ? found : nullptr;
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Lookup* lookup = nullptr;
  std::string name;
  try {
    name = host;
  } catch (...) {
    return nullptr;
  }
  for (;;) {
    bool busy = false;
    lookup = Claim(name, service, busy);
    if (lookup != nullptr) break;
    // Every place with the resolver is taken: one frees when its name server answers or the
    // resolver gives up on it.
    if (!busy || Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - Clock::now()));
  }

  gaicb* requests[1] = {&lookup->request};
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
  {
    std::lock_guard guard(lookupsLock);
    Remove(lookup);
  }
  if (gai_error(&lookup->request) == 0) {
    found = lookup->request.ar_result;
    lookup->request.ar_result = nullptr;
  }
  Free(lookup);
  return found;
}

}  // namespace zel
