// SPDX-License-Identifier: MIT
// The hosts file, read the way the name lookups need it: whether it lists a name. A name it lists
// is resolved from the file by the system, without a name server, so it never needs to wait
// behind lookups the library abandoned (address_lookup.h).
#pragma once

namespace zel {

// True when the hosts file at `path` lists `host` among the names of one of its lines (case does
// not matter in host names). False when it does not, or the file cannot be read.
bool HostsFileLists(const char* path, const char* host);

}  // namespace zel
