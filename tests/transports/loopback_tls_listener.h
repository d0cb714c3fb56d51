// SPDX-License-Identifier: MIT
// The server end that the TLS tests run in their own process: an OpenSSL server context with the
// test's certificate and key, and a socket listening on 127.0.0.1 at a port the system picks.
// Session tickets are off: written after the handshake, they would be records of their own ahead
// of the ones a test shapes, and would meet a client gone already (a write to a closed connection
// raises SIGPIPE).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zel::test {

class LoopbackTlsListener {
 public:
  LoopbackTlsListener(const std::string& certificate, const std::string& key, int backlog) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_num_tickets(context_, 0);
    if (SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1)
      return;
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_, backlog) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackTlsListener() {
    if (socket_ >= 0) close(socket_);
    SSL_CTX_free(context_);
  }
  LoopbackTlsListener(const LoopbackTlsListener&) = delete;
  LoopbackTlsListener& operator=(const LoopbackTlsListener&) = delete;

  // 0 when the context or the socket could not be made.
  uint16_t Port() const { return port_; }
  SSL_CTX* Context() const { return context_; }
  // The next client's connection, -1 once StopAccepting was called (or on failure).
  int Accept() const { return accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC); }
  // Ends a wait in Accept on another thread.
  void StopAccepting() const { shutdown(socket_, SHUT_RDWR); }

 private:
  SSL_CTX* context_ = nullptr;
  int socket_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zel::test
