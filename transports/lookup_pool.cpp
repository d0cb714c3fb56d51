// SPDX-License-Identifier: MIT
// The bounded pool of name lookups, the same on every platform; the lookup itself is the
// platform's (lookup_pool.h).
//
// A name server that never answers holds a lookup for as long as the system's own timeouts say
// (minutes at worst), long after the open gave up. So that abandoned lookups never starve the
// next open:
// - a numeric address is read at once, and a name the system answers without a name server is
//   resolved on the caller's thread;
// - at most kLookupsInFlight names are being resolved at once, abandoned ones included, and an
//   open of a name whose abandoned lookup still runs waits for that one instead of starting
//   another. When all are taken, a new name waits for a free one within its own time bound.
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "address_lookup.h"
#include "lookup_pool.h"

namespace zel {
namespace {

using lookup::Clock;

// Leaves most of the system's resolving to the rest of the process.
constexpr size_t kLookupsInFlight = 8;

// One lookup in the pool. `claimed` while a caller waits for it; an unclaimed one still running
// was abandoned, and the next caller for the same name and port takes it over.
struct Entry {
  lookup::Request* request = nullptr;
  std::string host;
  std::string service;
  bool claimed = false;
};

// Never destroyed: the process may end while abandoned lookups still run.
std::mutex& PoolLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::vector<Entry>& Pool() {
  static auto* pool = new std::vector<Entry>();
  return *pool;
}

// Under PoolLock(): the entry of `request`, which is in the pool.
std::vector<Entry>::iterator Find(const lookup::Request* request) {
  return std::find_if(Pool().begin(), Pool().end(), [&](const Entry& e) { return e.request == request; });
}

// A lookup of host:service for the caller to wait on: the abandoned one for the same name if it
// still runs, else a new one; null while kLookupsInFlight run (`busy`) or when none can start.
lookup::Request* Claim(const std::string& host, const std::string& service, bool& busy) {
  std::lock_guard guard(PoolLock());
  std::vector<Entry>& pool = Pool();
  busy = false;
  for (size_t i = 0; i < pool.size();) {
    Entry& entry = pool[i];
    if (entry.claimed) {
      ++i;
      continue;
    }
    if (!lookup::Running(*entry.request)) {
      // Its caller left; what it found is not kept, since it may be old by now.
      lookup::Free(entry.request);
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (entry.host == host && entry.service == service) {
      entry.claimed = true;
      return entry.request;
    }
    ++i;
  }
  if (pool.size() >= kLookupsInFlight) {
    busy = true;
    return nullptr;
  }
  // Everything that may throw comes before the lookup starts.
  Entry entry{nullptr, host, service, true};
  pool.reserve(pool.size() + 1);
  lookup::Request* started = lookup::Start(host, service);
  entry.request = started;
  if (started != nullptr) pool.push_back(std::move(entry));
  return started;
}

// The caller stops waiting: the lookup stays in the pool until it ends (unless the platform took
// it back before it began), and the next caller for the same name may take it over.
void Abandon(lookup::Request* request) {
  std::lock_guard guard(PoolLock());
  const auto entry = Find(request);
  entry->claimed = false;
  if (lookup::Cancel(*request)) {
    Pool().erase(entry);
    lookup::Free(request);
  }
}

}  // namespace

addrinfo* LookUpAddresses(const char* host, uint16_t port, uint32_t timeoutMs) {
  try {
    const std::string service = std::to_string(port);
    if (addrinfo* found = lookup::ResolveNow(host, service.c_str(), true)) return found;
    if (lookup::ResolvedOnCallersThread(host)) return lookup::ResolveNow(host, service.c_str(), false);

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string name = host;
    lookup::Request* request = nullptr;
    for (;;) {
      bool busy = false;
      request = Claim(name, service, busy);
      if (request != nullptr) break;
      // Every place is taken: one frees when its name server answers or the system gives up on it.
      if (!busy || Clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - Clock::now()));
    }
    while (lookup::Running(*request)) {
      if (Clock::now() >= deadline) {
        Abandon(request);
        return nullptr;
      }
      lookup::Wait(*request, deadline);
    }
    {
      std::lock_guard guard(PoolLock());
      Pool().erase(Find(request));  // the caller owns it now
    }
    addrinfo* found = lookup::TakeResult(*request);
    lookup::Free(request);
    return found;
  } catch (...) {
    return nullptr;  // no memory: the name cannot be resolved now
  }
}

}  // namespace zel
