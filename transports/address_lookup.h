// Name resolution with a bound: getaddrinfo has none of its own, so a name is resolved on a
// helper thread that the caller stops waiting for when the time is up (the thread finishes on its
// own and frees what it found). Numeric addresses are read at once, without the thread.
#pragma once

#include <cstdint>

struct addrinfo;

namespace zel {

// The TCP addresses of host:port, or null when there are none or the time ran out. Free the
// result with freeaddrinfo.
addrinfo* LookUpAddresses(const char* host, uint16_t port, uint32_t timeoutMs);

}  // namespace zel
