// SPDX-License-Identifier: MIT
// TLS on OpenSSL. The session reads and writes the TCP socket through a small BIO over
// tcp_socket.h, so the socket stays the one the reader thread waits on: reads never block (no
// bytes yet is a retry), writes block as SendAll does. One mutex keeps the reader thread's reads
// and the application's writes out of each other: an SSL object is not safe on two threads.
#include "tls_session.h"

#if defined(ZEL_TLS_OPENSSL)

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "certificate_name.h"
#include "tls_settings.h"

namespace zel {

struct TlsSession {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  std::mutex use;
  TlsFailure endReason = TlsFailure::Closed;
};

namespace {

// --- the BIO over the TCP socket ---

int SocketWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  auto* link = static_cast<TcpSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!SendAll(*link, reinterpret_cast<const uint8_t*>(data), length)) return 0;
  *written = length;
  return 1;
}

int SocketRead(BIO* bio, char* data, size_t length, size_t* readBytes) {
  auto* link = static_cast<TcpSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const uint32_t capacity = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(length);
  const int32_t got = ReceiveSome(*link, reinterpret_cast<uint8_t*>(data), capacity);
  if (got > 0) {
    *readBytes = static_cast<size_t>(got);
    return 1;
  }
  if (got == 0) BIO_set_retry_read(bio);  // nothing there yet
  return 0;
}

long SocketControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The method table, made once and kept for the life of the process.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zelport tcp");
    if (made == nullptr) return made;
    BIO_meth_set_write_ex(made, &SocketWrite);
    BIO_meth_set_read_ex(made, &SocketRead);
    BIO_meth_set_ctrl(made, &SocketControl);
    BIO_meth_set_create(made, &SocketCreate);
    return made;
  }();
  return method;
}

// --- the context: what is trusted and what is presented ---

// The client context for this open, from the variables as they are now.
SSL_CTX* NewContext(TlsFailure& failure) {
  TlsSettings settings;
  if (!ReadTlsSettings(settings, failure)) return nullptr;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    failure = TlsFailure::Failed;
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  bool ok = true;
  if (settings.caFile != nullptr) {
    ok = SSL_CTX_load_verify_locations(context, settings.caFile, nullptr) == 1;
    if (!ok) failure = TlsFailure::CaUnusable;
  } else {
    ok = SSL_CTX_set_default_verify_paths(context) == 1;
    if (!ok) failure = TlsFailure::CaUnusable;
  }
  const char* certificate = settings.certificate;
  const char* key = settings.key;
  if (ok && (certificate != nullptr || key != nullptr)) {
    // A key without a certificate presents nothing; a certificate without a key takes its key
    // from the same file (one PEM holding both).
    ok = certificate != nullptr && SSL_CTX_use_certificate_chain_file(context, certificate) == 1 &&
         SSL_CTX_use_PrivateKey_file(context, key != nullptr ? key : certificate, SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_check_private_key(context) == 1;
    if (!ok) failure = TlsFailure::ClientCertificateUnusable;
  }
  if (!ok) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// The name check, the rule of certificate_name.h: a numeric address is matched against the
// certificate's IP addresses only, a name against its subjectAltName DNS names only (never the
// subject's common name; a wildcard only as a whole leftmost label, which OpenSSL never lets
// cover fewer than two labels), and the name is sent as the server name indication. OpenSSL
// compares an absolute name's trailing dot as a character, so the name handed to it is the one
// HostNameToCheck gives, which is also the form the server name indication takes.
bool CheckHost(SSL* ssl, const std::string& name) {
  X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(parameters,
                                  X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str()) == 1) return true;
  ERR_clear_error();
  return SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && SSL_set1_host(ssl, name.c_str()) == 1;
}

// What went wrong, from OpenSSL's error queue and the certificate check.
TlsFailure Classify(SSL* ssl, int result) {
  const int error = SSL_get_error(ssl, result);
  const long verified = SSL_get_verify_result(ssl);
  const unsigned long queued = ERR_peek_last_error();
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) return TlsFailure::Closed;
  if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return TlsFailure::NameMismatch;
  if (verified != X509_V_OK) return TlsFailure::Untrusted;
  if (error == SSL_ERROR_SYSCALL || queued == 0) return TlsFailure::Closed;
  switch (ERR_GET_REASON(queued)) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_PACKET_LENGTH_TOO_LONG: return TlsFailure::NotTls;
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED: return TlsFailure::ClientCertificateRefused;
    case SSL_R_UNEXPECTED_EOF_WHILE_READING: return TlsFailure::Closed;
    default: return TlsFailure::Failed;
  }
}

}  // namespace

TlsSession* StartTls(TcpSocket& link, const char* host, uint32_t timeoutMs, TlsFailure& failure) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string_view checked;
  if (!HostNameToCheck(host, checked)) {
    failure = TlsFailure::HostNotAName;
    return nullptr;
  }
  failure = TlsFailure::Failed;
  ERR_clear_error();
  auto* session = new (std::nothrow) TlsSession;
  if (session == nullptr) return nullptr;
  session->context = NewContext(failure);
  BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (session->context != nullptr) session->ssl = SSL_new(session->context);
  if (session->ssl == nullptr || bio == nullptr || !CheckHost(session->ssl, std::string(checked))) {
    if (bio != nullptr) BIO_free(bio);
    EndTls(session);
    return nullptr;
  }
  BIO_set_data(bio, &link);
  SSL_set_bio(session->ssl, bio, bio);
  for (;;) {
    const int result = SSL_connect(session->ssl);
    if (result == 1) return session;
    const int error = SSL_get_error(session->ssl, result);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (error != SSL_ERROR_WANT_READ) {
      failure = Classify(session->ssl, result);
    } else if (left <= 0) {
      failure = TlsFailure::NoAnswer;
    } else {
      const WaitResult waited = WaitReceivable(link, kNoEvent, static_cast<uint32_t>(left));
      if (waited == kWaitReadable) continue;
      failure = waited == kWaitTimedOut ? TlsFailure::NoAnswer : TlsFailure::Closed;
    }
    ERR_clear_error();
    EndTls(session);
    return nullptr;
  }
}

int32_t TlsReceive(TlsSession& session, uint8_t* buffer, uint32_t capacity) {
  std::lock_guard<std::mutex> guard(session.use);
  size_t got = 0;
  const int result = SSL_read_ex(session.ssl, buffer, capacity, &got);
  if (result == 1) return static_cast<int32_t>(got);
  const int error = SSL_get_error(session.ssl, result);
  if (error == SSL_ERROR_WANT_READ) return 0;
  session.endReason = Classify(session.ssl, result);
  return -1;
}

bool TlsSend(TlsSession& session, const uint8_t* bytes, size_t length) {
  if (length == 0) return true;
  std::lock_guard<std::mutex> guard(session.use);
  size_t written = 0;
  // The BIO's writes block until sent, so a write is whole or failed.
  const bool sent = SSL_write_ex(session.ssl, bytes, length, &written) == 1 && written == length;
  if (!sent) ERR_clear_error();
  return sent;
}

bool TlsHasBuffered(TlsSession& session) {
  std::lock_guard<std::mutex> guard(session.use);
  return SSL_pending(session.ssl) > 0;
}

TlsFailure TlsEndReason(TlsSession& session) {
  std::lock_guard<std::mutex> guard(session.use);
  return session.endReason;
}

void EndTls(TlsSession* session) {
  if (session == nullptr) return;
  if (session->ssl != nullptr) SSL_free(session->ssl);  // frees the BIO too
  if (session->context != nullptr) SSL_CTX_free(session->context);
  ERR_clear_error();
  delete session;
}

}  // namespace zel

#endif
