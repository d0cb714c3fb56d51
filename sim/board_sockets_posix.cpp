// SPDX-License-Identifier: MIT
// The virtual board's sockets over BSD sockets.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "board_sockets.h"

namespace zel::sim::net {
namespace {

// Gives the board non-blocking TCP and wake-up sockets as plain file descriptors. Listen, Accept
// and OpenWakeSocket hand one out only after MakeNonBlocking has added O_NONBLOCK to its flags and
// marked it close-on-exec. Waiting is left to WaitForAny; Accept, Receive, Send and Drain then
// take what is ready and return at once when nothing is. Notify ends a wait from another thread,
// provided the wake socket is among the watches.
bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Needed after a bind to port 0, where the system chose the port. sockaddr_storage has room for
// either address family; the port bytes 9C BB come out of ntohs as 40123.
uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

Socket Listen(const std::string& host, uint16_t& port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(status);
    return kNoSocket;
  }
  int listener = -1;
  int lastError = 0;
  // A name may resolve to several addresses; the first that binds and listens ends the loop.
  for (const addrinfo* address = found; address != nullptr && listener < 0; address = address->ai_next) {
    listener = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (listener < 0) {
      lastError = errno;
      continue;
    }
    // The board may listen again on its port at once after a client left (connections in
    // TIME_WAIT do not hold it).
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!MakeNonBlocking(listener) || bind(listener, address->ai_addr, address->ai_addrlen) != 0 ||
        listen(listener, 4) != 0) {
      // Saved before close, which may overwrite errno.
      lastError = errno;
      close(listener);
      listener = -1;
    }
  }
  freeaddrinfo(found);
  if (listener < 0) {
    error = "cannot listen on " + host + ":" + service + ": " + std::strerror(lastError);
    return kNoSocket;
  }
  port = BoundPort(listener);
  return listener;
}

Socket Accept(Socket listener) {
  for (;;) {
    const int client = accept(static_cast<int>(listener), nullptr, nullptr);
    if (client < 0) {
      // A signal, or a queued client that gave up, says nothing about the next client, so accept
      // is tried again.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return kNoSocket;
    }
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!MakeNonBlocking(client)) {
      close(client);
      return kNoSocket;
    }
    return client;
  }
}

Socket OpenWakeSocket() {
  const int wake = socket(AF_INET, SOCK_DGRAM, 0);
  if (wake < 0) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // bind lets the system pick a port, getsockname reads it into address, and connect makes the
  // socket its own peer, so send needs no destination.
  if (!MakeNonBlocking(wake) || bind(wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(wake, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(wake);
    return kNoSocket;
  }
  return wake;
}

void Notify(Socket wake) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t sent = send(static_cast<int>(wake), &byte, 1, 0);
}

void Drain(Socket wake) {
  char bytes[64];
  // Each recv takes one datagram: after three Notify calls the fourth recv fails with EAGAIN and
  // ends the loop.
  while (wake >= 0 && recv(static_cast<int>(wake), bytes, sizeof bytes, 0) > 0) {
  }
}

ptrdiff_t Receive(Socket socket, uint8_t* buffer, size_t capacity) {
  for (;;) {
    const ssize_t count = recv(static_cast<int>(socket), buffer, capacity, 0);
    if (count > 0) return count;
    // An orderly close by the peer becomes -1, since 0 means "nothing yet" to the caller. This
    // reading needs a capacity above 0.
    if (count == 0) return -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

ptrdiff_t Send(Socket socket, const uint8_t* bytes, size_t length) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by default
    // ends the process.
    const ssize_t count = send(static_cast<int>(socket), bytes, length, MSG_NOSIGNAL);
    if (count >= 0) return count;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

void WaitForAny(Watch* watches, size_t count, std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    const short events =
        static_cast<short>((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0));
    // poll ignores negative descriptors, so a kNoSocket entry keeps its place and fds[i] still
    // matches watches[i].
    fds[i] = {static_cast<int>(watches[i].socket), events, 0};
  }
  // The cap, about 12 days, keeps a long timeout within int; -1 waits without limit.
  const int ms = timeout ? static_cast<int>(std::min<int64_t>(timeout->count(), 1 << 30)) : -1;
  if (poll(fds.data(), fds.size(), ms) < 0) return;
  for (size_t i = 0; i < count; ++i) {
    watches[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    watches[i].writable = (fds[i].revents & (POLLOUT | POLLERR)) != 0;
  }
}

void Close(Socket& socket) {
  if (socket >= 0) close(static_cast<int>(socket));
  // A second Close then does nothing, even if the system has reused the number.
  socket = kNoSocket;
}

}  // namespace zel::sim::net
