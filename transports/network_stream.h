// SPDX-License-Identifier: MIT
// A board behind a TCP server, the transport for socket://HOST:PORT (the board's bytes as they are)
// and rfc2217://HOST:PORT (Telnet with the serial-port control option: the open negotiates the
// option and sets the line as a local port is set, every 0xFF sent is doubled and the doubling
// undone on what arrives, and Telnet commands never reach the frame engine). Their TLS forms,
// tls://HOST:PORT and rfc2217+tls://HOST:PORT, run the same inside a TLS session (tls_session.h):
// the connection and its capture see the board's bytes, never TLS records.
//
// One TCP connection per open handle. A connection the server closes is a hang-up: the wait
// reports kWaitHangUp and reads fail, as for an unplugged serial port.
#pragma once

#include "location.h"
#include "port_seam.h"

namespace zel {

// How long an RFC 2217 server may take to agree to the option and confirm the line settings.
inline constexpr uint32_t kNegotiationBoundMs = 2000;

// Connects to a RawTcp or Rfc2217 location (runs the TLS handshake, negotiates): the handle for
// NetworkByteStream's functions, or kInvalidPort when the board cannot be reached there in time
// or the TLS session is refused either way.
PortHandle OpenNetworkStream(const Location& location, const LineSettings& line);

const ByteStream& NetworkByteStream();

}  // namespace zel
