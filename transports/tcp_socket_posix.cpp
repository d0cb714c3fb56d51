// SPDX-License-Identifier: MIT
// The connect and the reader thread's wait of TCP links on POSIX systems: non-blocking
// descriptors watched with poll() beside the stop event, like the serial port's.
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <climits>

#include "address_lookup.h"
#include "tcp_socket.h"

namespace zel {
namespace {

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int LeftMs(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int PollUntil(pollfd* fds, nfds_t count, int64_t deadline, bool forever) {
  for (;;) {
    const int ready = poll(fds, count, forever ? -1 : LeftMs(deadline));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// One address until the deadline. The connected socket, or kNoSocket.
sockets::Socket ConnectOne(const addrinfo& address, int64_t deadline) {
  sockets::Socket socket = sockets::OpenSocket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == sockets::kNoSocket) return sockets::kNoSocket;
  const int fd = static_cast<int>(socket);
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      sockets::Close(socket);
      return sockets::kNoSocket;
    }
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (PollUntil(&writable, 1, deadline, false) <= 0 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      sockets::Close(socket);
      return sockets::kNoSocket;
    }
  }
  return socket;
}

}  // namespace

bool ConnectTcp(const char* host, uint16_t port, uint32_t timeoutMs, TcpSocket& connected) {
  const int64_t deadline = NowMs() + timeoutMs;
  addrinfo* addresses = LookUpAddresses(host, port, timeoutMs);
  sockets::Socket socket = sockets::kNoSocket;
  for (const addrinfo* address = addresses; address != nullptr && socket == sockets::kNoSocket;
       address = address->ai_next) {
    if (LeftMs(deadline) == 0) break;
    socket = ConnectOne(*address, deadline);
  }
  if (addresses != nullptr) freeaddrinfo(addresses);
  if (socket == sockets::kNoSocket) return false;
  TuneConnection(socket);
  connected.socket = socket;
  return true;
}

WaitResult WaitReceivable(TcpSocket& link, EventHandle stop, uint32_t timeoutMs) {
  // The stop event's polled descriptor is its low 32 bits (port_posix.cpp); a negative descriptor
  // is ignored by poll, so a missing stop event simply is not watched.
  const int stopFd = stop == kNoEvent ? -1 : static_cast<int>(stop & 0xFFFFFFFF);
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {static_cast<int>(link.socket), POLLIN, 0}};
  const bool forever = timeoutMs == kWaitForever;
  const int ready = PollUntil(fds, 2, forever ? 0 : NowMs() + timeoutMs, forever);
  if (ready < 0) return kWaitFailed;
  if (ready == 0) return kWaitTimedOut;
  if (fds[0].revents & POLLIN) return kWaitSignalled;
  if (fds[0].revents & (POLLERR | POLLNVAL)) return kWaitFailed;
  const short events = fds[1].revents;
  // The peer's orderly close shows as readable; the receive then reports it.
  if (events & POLLIN) return kWaitReadable;
  if (events & (POLLHUP | POLLERR | POLLNVAL)) return kWaitHangUp;
  return kWaitTimedOut;
}

void CloseTcp(TcpSocket& link) { sockets::Close(link.socket); }

}  // namespace zel
