// SPDX-License-Identifier: MIT
// The host-name rule of the TLS server check, written once for every backend whose platform's own
// rule differs from it: a host name is matched only against the DNS names of the certificate's
// subjectAltName (its subject's common name never counts), letters compared without case; a
// wildcard counts only as the whole leftmost label of a name with at least two labels after it
// ("*.rack.lab" matches "a.rack.lab", "*.lab" matches nothing) and stands for exactly one label
// of letters, digits and hyphens. A numeric address is matched only against the certificate's IP
// address entries, byte for byte. This is the rule OpenSSL's host check follows with partial
// wildcards and the subject fallback turned off, which is how the OpenSSL backend asks for it.
#pragma once

#include <string_view>

namespace zel {

// Whether `certificateName`, one DNS name of a certificate's subjectAltName, names `host` (a
// host name, not a numeric address; one trailing dot of an absolute name is ignored).
bool DnsNameMatchesHost(std::string_view certificateName, std::string_view host);

}  // namespace zel
