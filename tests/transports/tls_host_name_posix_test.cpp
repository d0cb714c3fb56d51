// SPDX-License-Identifier: MIT
// The TLS handshake's host check with the backend's own calls, against a TLS server in the test
// whose certificate names DNS:localhost: a host written as an absolute name ("localhost.", one
// trailing dot) is the same host, as on every backend; another name is a mismatch. The socket is
// connected to 127.0.0.1 by number, so no name is looked up: only the check is judged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "../api/test_certificates.h"
#include "../discovery/scoped_environment.h"
#include "tcp_socket.h"
#include "tls_session.h"

namespace zel {
namespace {

// Takes `clients` connections one after another, each through the server side of a handshake
// (whatever its outcome), then closes it.
class HandshakeServer {
 public:
  HandshakeServer(const std::string& certificate, const std::string& key, int clients) {
    context_ = SSL_CTX_new(TLS_server_method());
    // No session tickets: written after the handshake, they would meet a client gone already
    // (a write to a closed connection raises SIGPIPE).
    SSL_CTX_set_num_tickets(context_, 0);
    if (SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1)
      return;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, clients) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, clients] {
      for (int i = 0; i < clients; ++i) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        SSL* ssl = SSL_new(context_);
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
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    SSL_CTX_free(context_);
  }
  HandshakeServer(const HandshakeServer&) = delete;
  HandshakeServer& operator=(const HandshakeServer&) = delete;

  uint16_t Port() const { return port_; }

 private:
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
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
