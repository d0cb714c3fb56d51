// SPDX-License-Identifier: MIT
// Listening, taking clients, the wake-up socket and the wait, over BSD sockets and poll().
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "socket_server.h"

namespace zel::sockets {
namespace {

// Turns a host and port into a listening socket, takes clients from it, and lets one thread sleep
// in poll() until a socket or the wake-up needs attention. Sockets come from OpenSocket or are
// made non-blocking after accept, so a loop can call WaitForAny and then Accept or Receive without
// getting stuck in either. Failures close what was opened and come back as kNoSocket. Errno is
// copied before any cleanup call that could change it.
uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // The address family decides where the port is stored, so the storage is large enough for either
  // kind. A result of 0 means the socket could not be asked.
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
  // Port 0 passes through as "0", which makes bind choose a free port; BoundPort reads the choice
  // back at the end.
  const std::string service = std::to_string(port);
  if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    error = "cannot resolve " + host + ": " + gai_strerror(status);
    return kNoSocket;
  }
  Socket listener = kNoSocket;
  int lastError = 0;
  // A name may resolve to several addresses, such as IPv6 and IPv4. They are tried in order until
  // one listens, and if none does, the last failure is reported.
  for (const addrinfo* address = found; address != nullptr && listener == kNoSocket;
       address = address->ai_next) {
    listener = OpenSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (listener == kNoSocket) {
      lastError = errno;
      continue;
    }
    // The port may be listened on again at once after a client left (connections in TIME_WAIT do
    // not hold it).
    const int on = 1;
    setsockopt(static_cast<int>(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(static_cast<int>(listener), address->ai_addr, address->ai_addrlen) != 0 ||
        listen(static_cast<int>(listener), 4) != 0) {
      lastError = errno;
      // Close sets listener back to kNoSocket, which is what lets the loop go on to the next
      // address.
      Close(listener);
    }
  }
  freeaddrinfo(found);
  if (listener == kNoSocket) {
    error = "cannot listen on " + host + ":" + service + ": " + std::strerror(lastError);
    return kNoSocket;
  }
  port = BoundPort(static_cast<int>(listener));
  return listener;
}

Socket Accept(Socket listener) {
  for (;;) {
    Socket client = accept(static_cast<int>(listener), nullptr, nullptr);
    if (client < 0) {
      // A signal or a client that gave up while queued says nothing about the other waiting
      // clients, so accept is tried again.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return kNoSocket;
    }
    SetNoDelay(client);
    // Linux does not pass the listener's non-blocking mode on to accepted sockets. If setting it
    // fails, Close turns client into kNoSocket and that is returned.
    if (!MakeNonBlocking(client)) Close(client);
    return client;
  }
}

Socket OpenWakeSocket() {
  Socket wake = OpenSocket(AF_INET, SOCK_DGRAM, 0);
  if (wake == kNoSocket) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int fd = static_cast<int>(wake);
  // The order matters: bind with port 0 picks a port, getsockname writes it into address, and
  // connect then aims the socket at itself. Being connected, it also drops datagrams from other
  // senders.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
    Close(wake);
  return wake;
}

void WaitForAny(Watch* watches, size_t count, std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    const short events =
        static_cast<short>((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0));
    // poll ignores entries with a negative descriptor and reports no events for them, so indexes
    // in fds and watches stay the same.
    fds[i] = {static_cast<int>(watches[i].socket), events, 0};
  }
  // The cap keeps the value within an int, at about 12 days; -1 waits without limit.
  const int ms = timeout ? static_cast<int>(std::min<int64_t>(timeout->count(), 1 << 30)) : -1;
  if (poll(fds.data(), fds.size(), ms) < 0) return;
  for (size_t i = 0; i < count; ++i) {
    // A hang-up or error counts as readable so that the caller's next Receive finds out about it.
    watches[i].readable = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    watches[i].writable = (fds[i].revents & (POLLOUT | POLLERR)) != 0;
  }
}

}  // namespace zel::sockets
