// SPDX-License-Identifier: MIT
// The connect and the reader thread's wait of TCP links on Windows, over Winsock. The wait is
// WaitForMultipleObjects on the stop event and an event that WSAEventSelect signals for received
// bytes and the peer's close, so an idle link costs no processor time, as on POSIX.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "address_lookup.h"
#include "tcp_socket.h"

namespace zel {
namespace {

SOCKET SocketOf(const TcpSocket& link) { return static_cast<SOCKET>(link.socket); }

int64_t NowMs() { return static_cast<int64_t>(GetTickCount64()); }

DWORD LeftMs(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left, INT_MAX));
}

// One address until the deadline: the connected socket (its events go to `event`), or kNoSocket.
sockets::Socket ConnectOne(const addrinfo& address, int64_t deadline, WSAEVENT event) {
  sockets::Socket socket = sockets::OpenSocket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == sockets::kNoSocket) return sockets::kNoSocket;
  const SOCKET handle = static_cast<SOCKET>(socket);
  if (WSAEventSelect(handle, event, FD_CONNECT | FD_READ | FD_CLOSE) != 0) {
    sockets::Close(socket);
    return sockets::kNoSocket;
  }
  if (connect(handle, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    sockets::Close(socket);
    return sockets::kNoSocket;
  }
  for (;;) {
    if (WaitForSingleObject(event, LeftMs(deadline)) != WAIT_OBJECT_0) break;
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(handle, event, &events) != 0) break;
    if (events.lNetworkEvents & FD_CONNECT) {
      if (events.iErrorCode[FD_CONNECT_BIT] != 0) break;
      // Bytes may have come with the connection already: leave the event set for the first wait.
      if (events.lNetworkEvents & (FD_READ | FD_CLOSE)) WSASetEvent(event);
      return socket;
    }
  }
  sockets::Close(socket);
  return sockets::kNoSocket;
}

}  // namespace

bool ConnectTcp(const char* host, uint16_t port, uint32_t timeoutMs, TcpSocket& connected) {
  if (!sockets::StartSockets()) return false;
  const int64_t deadline = NowMs() + timeoutMs;
  const WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return false;
  addrinfo* addresses = LookUpAddresses(host, port, timeoutMs);
  sockets::Socket socket = sockets::kNoSocket;
  for (const addrinfo* address = addresses; address != nullptr && socket == sockets::kNoSocket;
       address = address->ai_next) {
    if (LeftMs(deadline) == 0) break;
    WSAResetEvent(event);
    socket = ConnectOne(*address, deadline, event);
  }
  if (addresses != nullptr) freeaddrinfo(addresses);
  if (socket == sockets::kNoSocket) {
    WSACloseEvent(event);
    return false;
  }
  TuneConnection(socket);
  connected.socket = socket;
  connected.readyEvent = reinterpret_cast<intptr_t>(event);
  return true;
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
  sockets::Close(link.socket);
  if (link.readyEvent != 0) WSACloseEvent(reinterpret_cast<WSAEVENT>(link.readyEvent));
  link.readyEvent = 0;
}

}  // namespace zel
