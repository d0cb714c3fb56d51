// SPDX-License-Identifier: MIT
// The socket calls over Winsock (ws2_32, a system DLL), started once and left running for the
// life of the process.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "socket_ops.h"

namespace zel::sockets {
namespace {

// Wraps Winsock so the rest of the program sees one Socket type and a few plain results.
// OpenSocket starts Winsock on demand and hands out non-blocking sockets, so Receive and Send
// return at once: a positive count is progress, 0 means try again later, and -1 means the
// connection is finished. A caller whose Send returned 0 can use WaitWritable to wait for room.
// Error details stay in WSAGetLastError, to be read before another Winsock call replaces them.
SOCKET Of(Socket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

bool StartSockets() {
  // The static initializer runs once even when several threads arrive together. A failed start is
  // remembered too, so later calls return false without trying again.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

Socket OpenSocket(int family, int type, int protocol) {
  if (!StartSockets()) return kNoSocket;
  // Overlapped, as socket() makes them, so that every Winsock call may use it.
  const SOCKET socket =
      WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return kNoSocket;
  if (!MakeNonBlocking(static_cast<Socket>(socket))) {
    // closesocket may replace the thread's last error, so the original one is saved and put back
    // for callers that report it.
    const int error = WSAGetLastError();
    closesocket(socket);
    WSASetLastError(error);
    return kNoSocket;
  }
  return static_cast<Socket>(socket);
}

bool MakeNonBlocking(Socket socket) {
  u_long on = 1;
  return ioctlsocket(Of(socket), FIONBIO, &on) == 0;
}

void SetNoDelay(Socket socket) {
  const BOOL on = TRUE;
  (void)setsockopt(Of(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void SetKeepAlive(Socket socket, int idleS, int intervalS, int /*probes*/) {
  const BOOL on = TRUE;
  (void)setsockopt(Of(socket), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  // The structure takes milliseconds: an idle time of 30 s becomes 30000. It has no field for a
  // probe count, so that argument is ignored.
  tcp_keepalive timing{1, static_cast<ULONG>(idleS) * 1000, static_cast<ULONG>(intervalS) * 1000};
  DWORD returned = 0;
  (void)WSAIoctl(Of(socket), SIO_KEEPALIVE_VALS, &timing, sizeof timing, nullptr, 0, &returned, nullptr,
                 nullptr);
}

void SetSendBufferSize(Socket socket, int bytes) {
  (void)setsockopt(Of(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

ptrdiff_t Receive(Socket socket, uint8_t* buffer, size_t capacity) {
  // recv takes an int length, so a larger capacity is cut to INT_MAX and the caller reads the rest
  // with further calls.
  const int count = recv(Of(socket), reinterpret_cast<char*>(buffer),
                         static_cast<int>(std::min<size_t>(capacity, INT_MAX)), 0);
  if (count > 0) return count;
  // Asking for zero bytes also yields 0, which must not be taken for a closed connection.
  if (count == 0) return capacity == 0 ? 0 : -1;  // the peer closed the connection
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

ptrdiff_t Send(Socket socket, const uint8_t* bytes, size_t length) {
  // The count may be smaller than length, so the caller has to send the remainder itself.
  const int count = send(Of(socket), reinterpret_cast<const char*>(bytes),
                         static_cast<int>(std::min<size_t>(length, INT_MAX)), 0);
  if (count >= 0) return count;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

ptrdiff_t QueuedBytes(Socket socket) {
  u_long queued = 0;
  if (ioctlsocket(Of(socket), FIONREAD, &queued) != 0) return -1;
  // The cap keeps the count positive where ptrdiff_t has 32 bits, leaving -1 to mean failure.
  return static_cast<ptrdiff_t>(std::min<u_long>(queued, INT32_MAX));
}

bool WaitWritable(Socket socket, uint32_t timeoutMs) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(Of(socket), &writable);
  // For 1500 ms this gives 1 second and 500000 microseconds. Winsock ignores select's first
  // argument.
  timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  return select(0, nullptr, &writable, nullptr, &wait) == 1;
}

void Close(Socket& socket) {
  if (socket != kNoSocket) closesocket(Of(socket));
  // Resetting the caller's variable makes a second Close on it do nothing.
  socket = kNoSocket;
}

}  // namespace zel::sockets
