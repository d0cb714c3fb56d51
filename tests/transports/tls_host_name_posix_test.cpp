// SPDX-License-Identifier: MIT
// The TLS handshake's host check with the backend's own calls, against a TLS server in the test
// whose certificate names DNS:localhost: a host written as an absolute name ("localhost.", one
// trailing dot) is the same host, as on every backend; another name is a mismatch. The socket is
// connected to 127.0.0.1 by number, so no name is looked up: only the check is judged.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "../api/test_certificates.h"
#include "../discovery/scoped_environment.h"
#include "loopback_tls_listener.h"
#include "tcp_socket.h"
#include "tls_session.h"

namespace zel {
namespace {

// Takes `clients` connections one after another, each through the server side of a handshake
// (whatever its outcome), then closes it.
class HandshakeServer {
 public:
  HandshakeServer(const std::string& certificate, const std::string& key, int clients)
      : listener_(certificate, key, clients) {
    if (listener_.Port() == 0) return;
    thread_ = std::thread([this, clients] {
      for (int i = 0; i < clients; ++i) {
        const int client = listener_.Accept();
        if (client < 0) return;
        SSL* ssl = SSL_new(listener_.Context());
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
          char byte;
          (void)SSL_read(ssl, &byte, 1);  // until the client ends the session or the connection
        }
        SSL_free(ssl);
        close(client);
      }
    });
  }
  ~HandshakeServer() {
    listener_.StopAccepting();
    if (thread_.joinable()) thread_.join();
  }
  HandshakeServer(const HandshakeServer&) = delete;
  HandshakeServer& operator=(const HandshakeServer&) = delete;

  uint16_t Port() const { return listener_.Port(); }

 private:
  test::LoopbackTlsListener listener_;
  std::thread thread_;
};

TEST(TlsHostName, AnAbsoluteNameIsTheSameHostAndAnotherNameIsAMismatch) {
  test::TestCertificates certificates;
  if (!certificates.Ready()) GTEST_SKIP() << "the openssl program is needed to make certificates";
  const test::ScopedEnvironment ca("ZELPORT_TLS_CA", certificates.File("ca.crt").c_str());
  const test::ScopedEnvironment certificate("ZELPORT_TLS_CERT", nullptr);
  const test::ScopedEnvironment key("ZELPORT_TLS_KEY", nullptr);
  const struct {
    const char* host;
    TlsFailure failure;
  } cases[] = {
      {"localhost", TlsFailure::None},
      {"localhost.", TlsFailure::None},
      {"elsewhere.invalid", TlsFailure::NameMismatch},
  };
  HandshakeServer server(certificates.File("server.crt"), certificates.File("server.key"),
                         static_cast<int>(std::size(cases)));
  ASSERT_NE(server.Port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TcpSocket link;
    ASSERT_TRUE(ConnectTcp("127.0.0.1", server.Port(), kConnectBoundMs, link));
    TlsFailure failure = TlsFailure::None;
    TlsSession* session = StartTls(link, c.host, 10000, failure);
    if (c.failure == TlsFailure::None) {
      EXPECT_NE(session, nullptr) << TlsFailureText(failure);
    } else {
      EXPECT_EQ(session, nullptr);
      EXPECT_EQ(failure, c.failure) << TlsFailureText(failure);
    }
    if (session != nullptr) EndTls(session);
    CloseTcp(link);
  }
}

}  // namespace
}  // namespace zel
