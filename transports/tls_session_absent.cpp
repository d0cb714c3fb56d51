// SPDX-License-Identifier: MIT
// TLS in a build without a TLS library: every handshake fails, so a TLS location fails to open.
#include "tls_session.h"

#if !defined(ZEL_TLS_OPENSSL) && !defined(ZEL_TLS_SCHANNEL)

namespace zel {

TlsSession* StartTls(TcpSocket& /*link*/, const char* /*host*/, uint32_t /*timeoutMs*/, TlsFailure& failure) {
  failure = TlsFailure::NotBuilt;
  return nullptr;
}

int32_t TlsReceive(TlsSession& /*session*/, uint8_t* /*buffer*/, uint32_t /*capacity*/) { return -1; }
bool TlsSend(TlsSession& /*session*/, const uint8_t* /*bytes*/, size_t /*length*/) { return false; }
bool TlsHasBuffered(TlsSession& /*session*/) { return false; }
TlsFailure TlsEndReason(TlsSession& /*session*/) { return TlsFailure::NotBuilt; }
void EndTls(TlsSession* /*session*/) {}

}  // namespace zel

#endif
