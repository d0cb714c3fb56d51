// SPDX-License-Identifier: MIT
// The texts of TLS failures, shared by every TLS backend and by the tools that report them.
#include "tls_session.h"

namespace zel {

// Maps each failure kind to a fixed string literal, so the caller never frees the result and it
// stays valid for the life of the process. The switch has no default, which lets a compiler warn
// when a new enumerator lacks a text.
const char* TlsFailureText(TlsFailure failure) {
  switch (failure) {
    case TlsFailure::None: return "no failure";
    case TlsFailure::NotBuilt: return "this build of zelport has no TLS (built without OpenSSL)";
    case TlsFailure::ClientCertificateUnusable:
      return "client certificate unusable: ZELPORT_TLS_CERT or ZELPORT_TLS_KEY cannot be read, or they do "
             "not match";
    // StartTls reports this before it creates a session, so nothing has been sent to the server
    // yet.
    case TlsFailure::HostNotAName:
      return "host name refused: \".\" alone or a name ending in \"..\" names no host a certificate can "
             "carry "
             "(one trailing dot, as in a.rack.lab., is accepted)";
    case TlsFailure::CaUnusable: return "ZELPORT_TLS_CA cannot be read as a CA certificate file";
    case TlsFailure::CaEmpty:
      return "ZELPORT_TLS_CA is set but empty: name the CA certificate file, or unset it to trust the "
             "system's store";
    case TlsFailure::ClientKeyTypeUnsupported:
      return "client key not supported: ZELPORT_TLS_KEY is not an RSA key, and TLS on Windows presents only "
             "RSA client keys (see docs/lab.md)";
    case TlsFailure::NoAnswer: return "handshake failed: no TLS answer in time (a plain port?)";
    case TlsFailure::NotTls: return "handshake failed: the server does not speak TLS there (a plain port?)";
    case TlsFailure::Untrusted:
      return "untrusted certificate: the server's certificate is not signed by the CA in ZELPORT_TLS_CA (or "
             "the "
             "system's), or it has expired";
    // With OpenSSL this also covers a numeric host that is not among the certificate's IP
    // addresses.
    case TlsFailure::NameMismatch: return "name mismatch: the server's certificate is for another host name";
    // In TLS 1.3 the refusal can arrive after the handshake has succeeded, so it may come from
    // TlsEndReason rather than StartTls.
    case TlsFailure::ClientCertificateRefused:
      return "no client certificate: the server requires one its CA signed (set ZELPORT_TLS_CERT and "
             "ZELPORT_TLS_KEY)";
    case TlsFailure::Closed: return "the server closed the connection";
    case TlsFailure::Failed: return "handshake failed";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "handshake failed";
}

}  // namespace zel
