// SPDX-License-Identifier: MIT
// What a platform supplies to the bounded pool of name lookups (lookup_pool.cpp, which holds the
// pool and LookUpAddresses): one name resolved beside its caller, which may stop waiting for it.
// Linux: the C library's resolver threads (address_lookup_linux.cpp); Windows: a thread of the
// lookup's own that holds the module while it runs (address_lookup_win32.cpp). Either way nothing
// of the lookup touches the pool once its caller left.
#pragma once

#include <chrono>
#include <string>

struct addrinfo;

namespace zel::lookup {

using Clock = std::chrono::steady_clock;

// The TCP addresses (any family) of host:service, a numeric port, resolved on the caller's thread
// as the system does it, or null; numericOnly takes only a numeric address, which is read at once.
addrinfo* ResolveNow(const char* host, const char* service, bool numericOnly);

// True when host is best resolved on the caller's thread: a name the system answers without a
// name server, which so never waits behind abandoned lookups.
bool ResolvedOnCallersThread(const char* host);

// One name being resolved beside its caller.
struct Request;
// Starts resolving host:service; null when it cannot start. Throws nothing once it started.
Request* Start(const std::string& host, const std::string& service);
// True while the lookup runs.
bool Running(Request& request);
// Until the lookup ended or the deadline passed; it may return sooner, and the caller looks again.
void Wait(Request& request, Clock::time_point deadline);
// Nobody waits for it now. True when the lookup was taken back before it began, and may be freed
// at once; false when it runs on (until it ends, the next caller for its name may take it over).
bool Cancel(Request& request);
// The addresses an ended lookup found (null: none), for the caller to free with freeaddrinfo.
addrinfo* TakeResult(Request& request);
// Frees a lookup that ended or was taken back, with what it found and nobody took.
void Free(Request* request);

}  // namespace zel::lookup
