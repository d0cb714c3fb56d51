// SPDX-License-Identifier: MIT
// TCP sockets for board links on Windows, over Winsock (ws2_32, a system DLL). Winsock is started
// once, on the first connect, and left running for the life of the process. The reader thread's
// wait is WaitForMultipleObjects on the stop event and an event that WSAEventSelect signals for
// received bytes and the peer's close, so an idle link costs no processor time, as on POSIX.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "address_lookup.h"
#include "tcp_socket.h"

namespace zel {
namespace {

// Keepalive: the first probe after 5 s of silence, then one every 2 s (the system gives up after
// its own number of probes, 10 on current Windows).
constexpr ULONG kKeepAliveIdleMs = 5000;
constexpr ULONG kKeepAliveIntervalMs = 2000;

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET SocketOf(const TcpSocket& link) { return static_cast<SOCKET>(link.socket); }

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

DWORD LeftMs(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left, INT_MAX));
}

void TuneConnection(SOCKET socket) {
  const BOOL on = TRUE;
  (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  (void)setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  (void)setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kSendRoomBytes),
                   sizeof kSendRoomBytes);
  tcp_keepalive timing{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
  DWORD returned = 0;
  (void)WSAIoctl(socket, SIO_KEEPALIVE_VALS, &timing, sizeof timing, nullptr, 0, &returned, nullptr, nullptr);
}

// One address until the deadline: the connected socket (its events go to `event`, which also
// makes it non-blocking), or INVALID_SOCKET.
SOCKET ConnectOne(const addrinfo& address, int64_t deadline, WSAEVENT event) {
  const SOCKET socket = WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return INVALID_SOCKET;
  if (WSAEventSelect(socket, event, FD_CONNECT | FD_READ | FD_CLOSE) != 0) {
    closesocket(socket);
    return INVALID_SOCKET;
  }
  if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    closesocket(socket);
    return INVALID_SOCKET;
  }
  for (;;) {
    if (WaitForSingleObject(event, LeftMs(deadline)) != WAIT_OBJECT_0) break;
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(socket, event, &events) != 0) break;
    if (events.lNetworkEvents & FD_CONNECT) {
      if (events.iErrorCode[FD_CONNECT_BIT] != 0) break;
      // Bytes may have come with the connection already: leave the event set for the first wait.
      if (events.lNetworkEvents & (FD_READ | FD_CLOSE)) WSASetEvent(event);
      return socket;
    }
  }
  closesocket(socket);
  return INVALID_SOCKET;
}

}  // namespace

bool ConnectTcp(const char* host, uint16_t port, uint32_t timeoutMs, TcpSocket& connected) {
  if (!StartWinsock()) return false;
  const int64_t deadline = NowMs() + timeoutMs;
  const WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return false;
  addrinfo* addresses = LookUpAddresses(host, port, timeoutMs);
  SOCKET socket = INVALID_SOCKET;
  for (const addrinfo* address = addresses; address != nullptr && socket == INVALID_SOCKET;
       address = address->ai_next) {
    if (LeftMs(deadline) == 0) break;
    WSAResetEvent(event);
    socket = ConnectOne(*address, deadline, event);
  }
  if (addresses != nullptr) freeaddrinfo(addresses);
  if (socket == INVALID_SOCKET) {
    WSACloseEvent(event);
    return false;
  }
  TuneConnection(socket);
  connected.socket = static_cast<intptr_t>(socket);
  connected.readyEvent = reinterpret_cast<intptr_t>(event);
  return true;
}

int32_t ReceiveSome(const TcpSocket& link, uint8_t* buffer, uint32_t capacity) {
  const int cap = static_cast<int>(std::min<uint32_t>(capacity, INT_MAX));
  const int got = recv(SocketOf(link), reinterpret_cast<char*>(buffer), cap, 0);
  if (got > 0) return got;
  if (got == 0) return capacity == 0 ? 0 : -1;  // the peer closed the connection
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

bool HasSendRoom(const TcpSocket& link) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(SocketOf(link), &writable);
  timeval now{0, 0};
  return select(0, nullptr, &writable, nullptr, &now) == 1;
}

bool SendAll(const TcpSocket& link, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const int chunk = static_cast<int>(std::min<size_t>(length - done, INT_MAX));
    const int put = send(SocketOf(link), reinterpret_cast<const char*>(bytes + done), chunk, 0);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      // Room comes back slowly only when the peer reads nothing; wait for it like a blocking send.
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(SocketOf(link), &writable);
      timeval stall{static_cast<long>(kSendStallMs / 1000), static_cast<long>(kSendStallMs % 1000) * 1000};
      if (select(0, nullptr, &writable, nullptr, &stall) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

int32_t ReceiveQueued(const TcpSocket& link) {
  u_long queued = 0;
  if (ioctlsocket(SocketOf(link), FIONREAD, &queued) != 0) return -1;
  return static_cast<int32_t>(std::min<u_long>(queued, INT32_MAX));
}

WaitResult WaitReceivable(TcpSocket& link, EventHandle stop, uint32_t timeoutMs) {
  if (link.closeSeen) return kWaitHangUp;
  if (ReceiveQueued(link) > 0) return kWaitReadable;
  const HANDLE ready = reinterpret_cast<HANDLE>(link.readyEvent);
  const HANDLE both[2] = {reinterpret_cast<HANDLE>(stop), ready};
  const bool withStop = stop != kNoEvent;
  const DWORD woke =
      withStop ? WaitForMultipleObjects(2, both, FALSE, timeoutMs) : WaitForSingleObject(ready, timeoutMs);
  if (woke == WAIT_TIMEOUT) return kWaitTimedOut;
  if (withStop && woke == WAIT_OBJECT_0) return kWaitSignalled;
  if (woke != (withStop ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0)) return kWaitFailed;
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(SocketOf(link), ready, &events) != 0) return kWaitHangUp;
  if (events.lNetworkEvents & FD_CLOSE) {
    // Reported once by Winsock; bytes that came before it are still read first.
    link.closeSeen = true;
    return ReceiveQueued(link) > 0 ? kWaitReadable : kWaitHangUp;
  }
  return kWaitReadable;
}

void CloseTcp(TcpSocket& link) {
  if (link.socket != -1) closesocket(SocketOf(link));
  if (link.readyEvent != 0) WSACloseEvent(reinterpret_cast<WSAEVENT>(link.readyEvent));
  link.socket = -1;
  link.readyEvent = 0;
}

}  // namespace zel
