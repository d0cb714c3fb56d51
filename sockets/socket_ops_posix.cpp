// SPDX-License-Identifier: MIT
// The socket calls over BSD sockets: non-blocking descriptors, close-on-exec, MSG_NOSIGNAL sends,
// and every call taken again when a signal interrupted it.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "socket_ops.h"

namespace zel::sockets {
namespace {

int Fd(Socket socket) { return static_cast<int>(socket); }

// The monotonic clock does not jump when the system time is set, so WaitWritable's deadline holds.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool StartSockets() { return true; }

Socket OpenSocket(int family, int type, int protocol) {
  // Close-on-exec is set as the socket is made, so a child started by another thread cannot
  // inherit it in between.
  const int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return kNoSocket;
  if (!MakeNonBlocking(fd)) {
    // close may overwrite errno, and the caller is to find the reason for the first failure there.
    const int error = errno;
    close(fd);
    errno = error;
    return kNoSocket;
  }
  return fd;
}

bool MakeNonBlocking(Socket socket) {
  // The present flags are read first so that adding O_NONBLOCK keeps the others.
  const int flags = fcntl(Fd(socket), F_GETFL);
  return flags >= 0 && fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(Fd(socket), F_SETFD, FD_CLOEXEC) == 0;
}

void SetNoDelay(Socket socket) {
  // The result is dropped here and in the other option setters: a refused option leaves the
  // connection on the system's setting.
  const int on = 1;
  (void)setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SetKeepAlive(Socket socket, int idleS, int intervalS, int probes) {
  // With 60, 10 and 5, a silent peer is given up after about 60 + 5 * 10 = 110 seconds where all
  // three can be set.
  const int on = 1;
  (void)setsockopt(Fd(socket), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // The probe timing is not part of POSIX; where the system names it, it is set.
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
  (void)setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS);
  (void)setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS);
  (void)setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#else
  (void)idleS;
  (void)intervalS;
  (void)probes;
#endif
}

void SetSendBufferSize(Socket socket, int bytes) {
  (void)setsockopt(Fd(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

ptrdiff_t Receive(Socket socket, uint8_t* buffer, size_t capacity) {
  for (;;) {
    const ssize_t count = recv(Fd(socket), buffer, capacity, 0);
    if (count > 0) return count;
    if (count == 0) return capacity == 0 ? 0 : -1;  // the peer closed the connection
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

ptrdiff_t Send(Socket socket, const uint8_t* bytes, size_t length) {
  for (;;) {
    // MSG_NOSIGNAL: a closed peer fails the send instead of raising SIGPIPE in the process.
    const ssize_t count = send(Fd(socket), bytes, length, MSG_NOSIGNAL);
    // The count may be less than `length`; sending the rest is up to the caller.
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

ptrdiff_t QueuedBytes(Socket socket) {
  int queued = 0;
  if (ioctl(Fd(socket), FIONREAD, &queued) != 0) return -1;
  return queued;
}

bool WaitWritable(Socket socket, uint32_t timeoutMs) {
  // Fixed once, so signals that interrupt the poll do not lengthen the wait.
  const int64_t deadline = NowMs() + timeoutMs;
  pollfd writable{Fd(socket), POLLOUT, 0};
  for (;;) {
    const int64_t left = deadline - NowMs();
    // A negative time would make poll wait without end, so it becomes 0; one above INT_MAX would
    // not fit its int parameter.
    const int ready = poll(&writable, 1, left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A failed connection can be reported as writable together with an error flag, so POLLOUT
    // alone is not enough.
    return ready == 1 && (writable.revents & POLLOUT) && !(writable.revents & (POLLERR | POLLHUP | POLLNVAL));
  }
}

void Close(Socket& socket) {
  if (socket >= 0) close(Fd(socket));
  // A second Close then does nothing, instead of closing a descriptor the system has since given
  // to something else.
  socket = kNoSocket;
}

}  // namespace zel::sockets
