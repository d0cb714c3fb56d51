// SPDX-License-Identifier: MIT
// Name resolution with a bound: getaddrinfo has none of its own, so a name is resolved beside the
// caller, who stops waiting for it when the time is up. Numeric addresses are read at once, and a
// name the hosts file lists is resolved from it on the caller's thread. At most 8 names are being
// resolved beside their callers at once, abandoned ones included; a caller for a name whose
// abandoned lookup still runs takes that one over (lookup_pool.cpp). An abandoned lookup never
// runs this library's code once the library is unloaded: on Linux it runs on the C library's
// resolver threads (address_lookup_linux.cpp); on Windows its thread holds a reference on the
// module and drops it as it exits (address_lookup_win32.cpp).
#pragma once

#include <cstdint>

struct addrinfo;

namespace zel {

// The TCP addresses of host:port, or null when there are none or the time ran out. Free the
// result with freeaddrinfo.
addrinfo* LookUpAddresses(const char* host, uint16_t port, uint32_t timeoutMs);

}  // namespace zel
