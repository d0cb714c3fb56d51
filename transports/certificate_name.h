// SPDX-License-Identifier: MIT
// The host-name rule of the TLS server check, written once for every backend whose platform's own
// rule differs from it: a host name is matched only against the DNS names of the certificate's
// subjectAltName (its subject's common name never counts), letters compared without case; a
// wildcard counts only as the whole leftmost label of a name with at least two labels after it
// ("*.rack.lab" matches "a.rack.lab", "*.lab" matches nothing) and stands for exactly one label
// of letters, digits and hyphens. A numeric address is matched only against the certificate's IP
// address entries, byte for byte. This is the rule OpenSSL's host check follows with partial
// wildcards and the subject fallback turned off, which is how the OpenSSL backend asks for it.
//
// A host written as an absolute name, with the root's trailing dot ("a.rack.lab."), names the same
// host as without it, and certificates carry names without it: exactly one trailing dot is dropped
// before the host is compared, by every backend alike (OpenSSL's own check would keep it and call
// the name a mismatch). "." alone, or a name ending in "..", names no host a certificate can carry:
// it is refused before the handshake, with a text that says so.
#pragma once

#include <string_view>

namespace zel {

// The name to compare for `host`: the host with one trailing dot dropped, if it has one. False
// (and `name` untouched) when the host is "." alone or ends in "..".
bool HostNameToCheck(std::string_view host, std::string_view& name);

// Whether `certificateName`, one DNS name of a certificate's subjectAltName, names `host` (a
// host name, not a numeric address; compared as HostNameToCheck gives it).
bool DnsNameMatchesHost(std::string_view certificateName, std::string_view host);

}  // namespace zel
