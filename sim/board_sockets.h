// SPDX-License-Identifier: MIT
// The few socket calls the virtual board's TCP face and its control port need, one implementation
// per platform (board_sockets_posix.cpp, board_sockets_win32.cpp): a listening socket, taking a
// client, non-blocking reads and writes, a wake-up that other threads can send, and one wait for
// any of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zel::sim::net {

// A descriptor (POSIX) or SOCKET (Windows).
using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// A non-blocking socket listening on host (a name or a numeric address) and port (0: any free
// one); `port` then holds the port bound. kNoSocket, with the reason in `error`, on failure.
Socket Listen(const std::string& host, uint16_t& port, std::string& error);
// The next waiting client, non-blocking and with Nagle's delay off; kNoSocket when none waits.
Socket Accept(Socket listener);

// A loopback datagram socket that sends to itself: Notify (from any thread) makes it readable,
// Drain empties it. A full socket already means "wake up".
Socket OpenWakeSocket();
void Notify(Socket wake);
void Drain(Socket wake);

// The bytes received (at most capacity); 0 when none are there now; -1 when the peer closed the
// connection or it failed.
ptrdiff_t Receive(Socket socket, uint8_t* buffer, size_t capacity);
// The bytes sent (at most length); 0 when there is no room now; -1 when the connection is gone.
ptrdiff_t Send(Socket socket, const uint8_t* bytes, size_t length);

struct Watch {
  Socket socket = kNoSocket;  // kNoSocket: skipped
  bool read = false;
  bool write = false;
  bool readable = false;  // set by WaitForAny; also when the peer closed or the socket failed
  bool writable = false;
};
// Waits until one watched socket is ready or the timeout passed (nothing: no time limit).
void WaitForAny(Watch* watches, size_t count, std::optional<std::chrono::milliseconds> timeout);

void Close(Socket& socket);

}  // namespace zel::sim::net
