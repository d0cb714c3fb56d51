// SPDX-License-Identifier: MIT
// TCP sockets for board links on POSIX systems: non-blocking descriptors watched with poll()
// beside the stop event, like the serial port's.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "address_lookup.h"
#include "tcp_socket.h"

namespace zel {
namespace {

// Keepalive: the first probe after this much silence, then one every interval; this many
// unanswered probes end the connection (a dead peer is seen within about 11 s).
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveProbes = 3;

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

void TuneConnection(int fd) {
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendRoomBytes, sizeof kSendRoomBytes);
  // The probe timing is not part of POSIX; where the system names it, it is set.
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
#endif
}

// One address, non-blocking, until the deadline. The connected descriptor, or -1.
int ConnectOne(const addrinfo& address, int64_t deadline) {
  const int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      close(fd);
      return -1;
    }
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (PollUntil(&writable, 1, deadline, false) <= 0 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

bool ConnectTcp(const char* host, uint16_t port, uint32_t timeoutMs, TcpSocket& connected) {
  const int64_t deadline = NowMs() + timeoutMs;
  addrinfo* addresses = LookUpAddresses(host, port, timeoutMs);
  int fd = -1;
  for (const addrinfo* address = addresses; address != nullptr && fd < 0; address = address->ai_next) {
    if (LeftMs(deadline) == 0) break;
    fd = ConnectOne(*address, deadline);
  }
  if (addresses != nullptr) freeaddrinfo(addresses);
  if (fd < 0) return false;
  TuneConnection(fd);
  connected.socket = fd;
  return true;
}

int32_t ReceiveSome(const TcpSocket& link, uint8_t* buffer, uint32_t capacity) {
  const int cap = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
  for (;;) {
    const ssize_t got = recv(static_cast<int>(link.socket), buffer, static_cast<size_t>(cap), 0);
    if (got > 0) return static_cast<int32_t>(got);
    if (got == 0) return capacity == 0 ? 0 : -1;  // the peer closed the connection
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool SendAll(const TcpSocket& link, const uint8_t* bytes, size_t length) {
  const int fd = static_cast<int>(link.socket);
  size_t done = 0;
  while (done < length) {
    // MSG_NOSIGNAL: a closed peer fails the send instead of raising SIGPIPE in the application.
    const ssize_t put = send(fd, bytes + done, length - done, MSG_NOSIGNAL);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      if (PollUntil(&writable, 1, NowMs() + kSendStallMs, false) <= 0 ||
          (writable.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return false;
      continue;
    }
    return false;
  }
  return true;
}

bool HasSendRoom(const TcpSocket& link) {
  pollfd writable{static_cast<int>(link.socket), POLLOUT, 0};
  return PollUntil(&writable, 1, NowMs(), false) == 1 && (writable.revents & POLLOUT) &&
         !(writable.revents & (POLLERR | POLLHUP | POLLNVAL));
}

int32_t ReceiveQueued(const TcpSocket& link) {
  int queued = 0;
  if (ioctl(static_cast<int>(link.socket), FIONREAD, &queued) != 0) return -1;
  return queued;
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

void CloseTcp(TcpSocket& link) {
  if (link.socket >= 0) close(static_cast<int>(link.socket));
  link.socket = -1;
}

}  // namespace zel
