// SPDX-License-Identifier: MIT
// TLS on a connected TCP socket, the client side of tls://HOST:PORT and rfc2217+tls://HOST:PORT:
// the server's certificate is verified against the CA file in ZELPORT_TLS_CA (else the system's
// trust store) and its name checked against the host connected to; the certificate and key in
// ZELPORT_TLS_CERT and ZELPORT_TLS_KEY are presented when the server asks for one. Linux builds it
// on OpenSSL (tls_session_openssl.cpp) when the build found it, Windows on SChannel
// (tls_session_win32.cpp); a build without a TLS library has tls_session_absent.cpp, whose handshake always
// fails with kNotBuilt.
//
// Failures are reported as one of a few kinds, never with certificate contents or key material.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tcp_socket.h"

namespace zel {

enum class TlsFailure : uint8_t {
  None,
  NotBuilt,                   // this build has no TLS library
  ClientCertificateUnusable,  // ZELPORT_TLS_CERT or ZELPORT_TLS_KEY cannot be read or do not match
  HostNotAName,               // the host is "." alone or ends in "..": no certificate can name it
  CaUnusable,                 // ZELPORT_TLS_CA cannot be read
  CaEmpty,                    // ZELPORT_TLS_CA is set but empty
  ClientKeyTypeUnsupported,   // ZELPORT_TLS_KEY is of a kind this platform's TLS cannot present
  NoAnswer,                   // no handshake answer within the bound (a plain port waiting for data?)
  NotTls,                     // the server answered with something other than TLS
  Untrusted,                  // the server's certificate is not signed by a trusted CA, or expired
  NameMismatch,               // the server's certificate is for another host name
  ClientCertificateRefused,   // the server wants a client certificate (none, or not one it trusts)
  Closed,                     // the server closed the connection
  Failed,                     // any other handshake failure
};

// A short text a person can act on, naming the kind of failure (no certificate contents).
const char* TlsFailureText(TlsFailure failure);

struct TlsSession;

// Runs the client handshake on `link` (connected, non-blocking) within timeoutMs, checking the
// server's certificate against `host`. The session, or nullptr with `failure` set.
TlsSession* StartTls(TcpSocket& link, const char* host, uint32_t timeoutMs, TlsFailure& failure);
// Like ReceiveSome: the data bytes received (at most capacity), 0 when none are ready now, -1
// when the server ended the session, refused it after the handshake or the connection broke.
int32_t TlsReceive(TlsSession& session, uint8_t* buffer, uint32_t capacity);
// Like SendAll: encrypts and sends every byte; false when that failed.
bool TlsSend(TlsSession& session, const uint8_t* bytes, size_t length);
// True when decrypted bytes wait inside the session: the socket's wait would not show them.
bool TlsHasBuffered(TlsSession& session);
// Why the last TlsReceive returned -1 (Closed when the server just closed the connection).
TlsFailure TlsEndReason(TlsSession& session);
// Ends the session (without waiting for the server's answer); the socket stays open.
void EndTls(TlsSession* session);

}  // namespace zel
