// SPDX-License-Identifier: MIT
// Why a board on another machine would not open, found by looking at its location the way the
// library reached it: connecting, running the TLS handshake for the TLS forms, and reading what
// the server says. The library reports only that an open failed (2); zelctl calls this after such
// a failure to name the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelctl {

// For socket://, rfc2217://, tls:// and rfc2217+tls:// locations: the reason, e.g. "in use by
// another client at HOST:PORT", "nothing answers at HOST:PORT ...", or the TLS failure ("untrusted
// certificate", "name mismatch", "no client certificate", "handshake failed ..."). nullopt for
// a device path, or when the server took the connection and said nothing (the reason lies beyond
// the server, with the board). Takes at most timeoutMs, name lookups included; a connection that
// got no reply in that time is reported with the library's bound ("no reply from HOST:PORT within
// 2 s"). On a server that is not busy, the probe holds the board for that moment.
std::optional<std::string> WhyLocationWontOpen(const std::string& location, uint32_t timeoutMs);

// "HOST:PORT" of a network location (as written, brackets kept), or nullopt for a device path.
std::optional<std::string> NetworkAddressOf(const std::string& location);

}  // namespace zelctl
