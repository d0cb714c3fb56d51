// SPDX-License-Identifier: MIT
// Where a connection goes: a location text, as discovery lists it, read into its kind and, for a
// network location, its host and port. Pure text handling, no I/O.
//
//   /dev/ttyACM3, /dev/pts/7, COM7, \\.\COM12   a device path or port name, opened as given
//   socket://HOST:PORT                          a raw TCP byte stream
//   rfc2217://HOST:PORT                         Telnet with the serial-port control option
//   tls://HOST:PORT                             the raw byte stream inside TLS
//   rfc2217+tls://HOST:PORT                     Telnet with the serial-port control option inside TLS
//
// HOST is a name, an IPv4 address, or an IPv6 address in brackets; PORT is 1 to 65535.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

enum class LocationKind : uint8_t { Device, RawTcp, Rfc2217, Malformed };

// Host names are at most 253 characters; an IPv6 address with a zone fits easily.
inline constexpr size_t kHostCapacity = 256;

struct Location {
  LocationKind kind = LocationKind::Malformed;
  char host[kHostCapacity] = {};  // network kinds: the host without brackets, zero-terminated
  uint16_t port = 0;              // network kinds
  bool tls = false;               // network kinds: inside TLS
};

// Malformed: a control character anywhere, an unknown scheme, a network location without a host
// or port, a port out of range, an unterminated '[', anything after the port, a host too long.
// A text without "scheme://" is a device path; whether it exists is for the open to find out.
Location ParseLocation(const char* text);

}  // namespace zel
