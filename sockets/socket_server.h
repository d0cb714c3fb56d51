// SPDX-License-Identifier: MIT
// What a program that serves connections needs besides socket_ops.h (socket_server_posix.cpp,
// socket_server_win32.cpp): a listening socket, taking a client, a wake-up that other threads can
// send, and one wait for any of many sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "socket_ops.h"

namespace zel::sockets {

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

struct Watch {
  Socket socket = kNoSocket;  // kNoSocket: skipped
  bool read = false;
  bool write = false;
  bool readable = false;  // set by WaitForAny; also when the peer closed or the socket failed
  bool writable = false;
};
// Waits until one watched socket is ready or the timeout passed (nothing: no time limit).
void WaitForAny(Watch* watches, size_t count, std::optional<std::chrono::milliseconds> timeout);

}  // namespace zel::sockets
