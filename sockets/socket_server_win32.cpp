// SPDX-License-Identifier: MIT
// Listening, taking clients, the wake-up socket and the wait, over Winsock. The one wait is
// WSAPoll, which takes only sockets: hence the wake-up is a datagram socket rather than a pipe.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "socket_server.h"

namespace zel::sockets {
namespace {

// Gives Winsock programs the same listening, accepting and waiting behaviour as the poll()
// version, with Windows error numbers in the messages. Listen starts Winsock, resolves the host
// and keeps the first address that can be bound. Accepted clients and the wake-up socket are
// non-blocking, and WaitForAny watches them together in one call. It packs the live sockets into a
// dense array and carries the results back to the caller's entries by index.
SOCKET Of(Socket socket) { return static_cast<SOCKET>(socket); }

uint16_t BoundPort(SOCKET socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  // sockaddr_storage has room for an IPv4 or IPv6 address, and the family filled in tells which
  // one to read. A failed query gives 0.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

Socket Listen(const std::string& host, uint16_t& port, std::string& error) {
  // OpenSocket starts Winsock as well, but getaddrinfo below already needs it running.
  if (!StartSockets()) {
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
  Socket listener = kNoSocket;
  int lastError = 0;
  // The addresses are tried in the resolver's order and the loop stops at the first that listens.
  // A failed one leaves listener at kNoSocket, so the next gets its turn.
  for (const addrinfo* address = found; address != nullptr && listener == kNoSocket;
       address = address->ai_next) {
    listener = OpenSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (listener == kNoSocket) {
      lastError = WSAGetLastError();
      continue;
    }
    // No other program may take the port while this one has it.
    const BOOL on = TRUE;
    setsockopt(Of(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (bind(Of(listener), address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 ||
        listen(Of(listener), 4) != 0) {
      // Read before Close, whose own Winsock call may replace the error.
      lastError = WSAGetLastError();
      Close(listener);
    }
  }
  freeaddrinfo(found);
  if (listener == kNoSocket) {
    error = "cannot listen on " + host + ":" + service + " (Windows error " + std::to_string(lastError) + ")";
    return kNoSocket;
  }
  // When the caller passed port 0, the system chose the port in bind, so it has to be read back
  // from the socket.
  port = BoundPort(Of(listener));
  return listener;
}

Socket Accept(Socket listener) {
  const SOCKET accepted = accept(Of(listener), nullptr, nullptr);
  // An empty queue and a real failure look the same to the caller: both give kNoSocket.
  if (accepted == INVALID_SOCKET) return kNoSocket;
  Socket client = static_cast<Socket>(accepted);
  SetNoDelay(client);
  // A client that would block is not handed out: Close resets it to kNoSocket, which the return
  // then passes on.
  if (!MakeNonBlocking(client)) Close(client);
  return client;
}

Socket OpenWakeSocket() {
  Socket wake = OpenSocket(AF_INET, SOCK_DGRAM, 0);
  if (wake == kNoSocket) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // bind fills in a free port because sin_port is 0, getsockname fetches it, and connect makes it
  // the destination, so a plain Send arrives at the same socket. If a step fails, Close leaves
  // kNoSocket to be returned.
  if (bind(Of(wake), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(Of(wake), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(Of(wake), reinterpret_cast<sockaddr*>(&address), length) != 0)
    Close(wake);
  return wake;
}

void WaitForAny(Watch* watches, size_t count, std::optional<std::chrono::milliseconds> timeout) {
  // WSAPoll wants every entry to be a socket: skipped ones are left out and put back after.
  std::vector<WSAPOLLFD> fds;
  // Maps each packed entry to its place in watches. With entry 0 skipped and entry 1 live, fds[0]
  // belongs to watches[1] and which[0] is 1.
  std::vector<size_t> which;
  for (size_t i = 0; i < count; ++i) {
    // Cleared before anything can return early, so skipped entries and a failed WSAPoll report
    // nothing ready.
    watches[i].readable = watches[i].writable = false;
    if (watches[i].socket == kNoSocket) continue;
    const SHORT events =
        static_cast<SHORT>((watches[i].read ? POLLRDNORM : 0) | (watches[i].write ? POLLWRNORM : 0));
    fds.push_back(WSAPOLLFD{Of(watches[i].socket), events, 0});
    which.push_back(i);
  }
  // Limits the wait to about 12 days so that it fits an INT; -1 stands for no limit.
  const INT ms = timeout ? static_cast<INT>(std::min<int64_t>(timeout->count(), 1 << 30)) : -1;
  // WSAPoll fails at once on an empty list, which would make a caller's loop spin. Sleeping keeps
  // the timeout's meaning; without a timeout this does not return.
  if (fds.empty()) {
    Sleep(ms < 0 ? INFINITE : static_cast<DWORD>(ms));
    return;
  }
  if (WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms) == SOCKET_ERROR) return;
  for (size_t k = 0; k < fds.size(); ++k) {
    Watch& watch = watches[which[k]];
    // Hang-ups and errors are reported as readable so that a following Receive discovers them.
    watch.readable = (fds[k].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    watch.writable = (fds[k].revents & (POLLWRNORM | POLLERR)) != 0;
  }
}

}  // namespace zel::sockets
