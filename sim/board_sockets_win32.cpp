// SPDX-License-Identifier: MIT
// The virtual board's sockets over Winsock (ws2_32), started once and left running for the life
// of the process. The one wait is WSAPoll, which takes only sockets: hence the wake-up is a
// datagram socket rather than a pipe.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "board_sockets.h"

namespace zel::sim::net {
namespace {

// Gives the board non-blocking TCP and wake-up sockets over Winsock. StartWinsock runs WSAStartup
// on its first call, even with several threads calling at once, and later calls get the remembered
// result, a failure included. Listen and OpenWakeSocket call it because they create sockets from
// nothing; the other functions work on a socket that one of these, or Accept, returned. WaitForAny
// does the waiting, and the calls that follow it take what is ready without blocking.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// SOCKET is unsigned and INVALID_SOCKET has all bits set, so the cast turns it into kNoSocket (-1)
// and back without loss.
SOCKET Of(Socket socket) { return static_cast<SOCKET>(socket); }

bool MakeNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

// Reads the port back after bind, which matters when port 0 let the system choose. The family
// decides which structure the port is read from.
uint16_t BoundPort(SOCKET socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

Socket Listen(const std::string& host, uint16_t& port, std::string& error) {
  if (!StartWinsock()) {
    error = "Winsock did not start";
    return kNoSocket;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
    error = "cannot resolve " + host + " (Windows error " + std::to_string(WSAGetLastError()) + ")";
    return kNoSocket;
  }
  SOCKET listener = INVALID_SOCKET;
  int lastError = 0;
  for (const addrinfo* address = found; address != nullptr && listener == INVALID_SOCKET;
       address = address->ai_next) {
    // The flag keeps child processes from inheriting the listener, which would hold the port after
    // the board closed it.
    listener = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol, nullptr, 0,
                          WSA_FLAG_NO_HANDLE_INHERIT);
    if (listener == INVALID_SOCKET) {
      lastError = WSAGetLastError();
      continue;
    }
    // No other program may take the port while the board has it.
    const BOOL on = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (!MakeNonBlocking(listener) ||
        bind(listener, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 ||
        listen(listener, 4) != 0) {
      // Read before closesocket, which may replace the thread's last error.
      lastError = WSAGetLastError();
      closesocket(listener);
      listener = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (listener == INVALID_SOCKET) {
    error = "cannot listen on " + host + ":" + service + " (Windows error " + std::to_string(lastError) + ")";
    return kNoSocket;
  }
  port = BoundPort(listener);
  return static_cast<Socket>(listener);
}

Socket Accept(Socket listener) {
  const SOCKET client = accept(Of(listener), nullptr, nullptr);
  // An empty queue ends up here too, as the listener does not block.
  if (client == INVALID_SOCKET) return kNoSocket;
  const BOOL on = TRUE;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (!MakeNonBlocking(client)) {
    closesocket(client);
    return kNoSocket;
  }
  return static_cast<Socket>(client);
}

Socket OpenWakeSocket() {
  // The wake socket may be opened before any Listen, so Winsock may not be running yet.
  if (!StartWinsock()) return kNoSocket;
  const SOCKET wake = socket(AF_INET, SOCK_DGRAM, 0);
  if (wake == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Connected to the very address it was bound to, the socket receives what it sends, and Notify
  // can use plain send.
  if (!MakeNonBlocking(wake) || bind(wake, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(wake, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    closesocket(wake);
    return kNoSocket;
  }
  return static_cast<Socket>(wake);
}

void Notify(Socket wake) {
  const char byte = 1;
  send(Of(wake), &byte, 1, 0);
}

void Drain(Socket wake) {
  char bytes[64];
  // Relies on the socket being non-blocking: once the last datagram is taken, recv fails and the
  // loop ends.
  while (wake != kNoSocket && recv(Of(wake), bytes, sizeof bytes, 0) > 0) {
  }
}

ptrdiff_t Receive(Socket socket, uint8_t* buffer, size_t capacity) {
  // Winsock takes an int length, so a larger capacity is cut to INT_MAX; the caller gets the rest
  // with further calls.
  const int count = recv(Of(socket), reinterpret_cast<char*>(buffer),
                         static_cast<int>(std::min<size_t>(capacity, INT_MAX)), 0);
  if (count > 0) return count;
  if (count < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
  // Reached both when the peer closed (count 0) and on a real error; only WSAEWOULDBLOCK means
  // "nothing now".
  return -1;
}

ptrdiff_t Send(Socket socket, const uint8_t* bytes, size_t length) {
  const int count = send(Of(socket), reinterpret_cast<const char*>(bytes),
                         static_cast<int>(std::min<size_t>(length, INT_MAX)), 0);
  // May be less than length when the send buffer has little room; the unsent rest stays with the
  // caller.
  if (count >= 0) return count;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void WaitForAny(Watch* watches, size_t count, std::optional<std::chrono::milliseconds> timeout) {
  // WSAPoll wants every entry to be a socket: skipped ones are left out and put back after.
  std::vector<WSAPOLLFD> fds;
  // which[k] is the index in watches of fds[k]. With watches[0] skipped and 1 and 2 in use, which
  // is {1, 2}, so the result in fds[0] goes to watches[1].
  std::vector<size_t> which;
  for (size_t i = 0; i < count; ++i) {
    // Cleared first, so that skipped entries, and all of them when WSAPoll fails, read as not
    // ready.
    watches[i].readable = watches[i].writable = false;
    if (watches[i].socket == kNoSocket) continue;
    const SHORT events =
        static_cast<SHORT>((watches[i].read ? POLLRDNORM : 0) | (watches[i].write ? POLLWRNORM : 0));
    fds.push_back(WSAPOLLFD{Of(watches[i].socket), events, 0});
    which.push_back(i);
  }
  const INT ms = timeout ? static_cast<INT>(std::min<int64_t>(timeout->count(), 1 << 30)) : -1;
  // WSAPoll rejects an empty list, so the timeout is slept out instead. Without a timeout this
  // sleep does not end, as there is no socket to end it.
  if (fds.empty()) {
    Sleep(ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    return;
  }
  if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms) == SOCKET_ERROR) return;
  for (size_t k = 0; k < fds.size(); ++k) {
    Watch& watch = watches[which[k]];
    // A hang-up or an error counts as readable, so that the caller goes on to Receive and learns
    // of it from the -1.
    watch.readable = (fds[k].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    watch.writable = (fds[k].revents & (POLLWRNORM | POLLERR)) != 0;
  }
}

void Close(Socket& socket) {
  if (socket != kNoSocket) closesocket(Of(socket));
  // Makes a repeated Close harmless and lets WaitForAny skip the entry.
  socket = kNoSocket;
}

}  // namespace zel::sim::net
