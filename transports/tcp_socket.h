// SPDX-License-Identifier: MIT
// The platform's TCP sockets as a board link needs them (tcp_socket_posix.cpp, over BSD sockets;
// tcp_socket_win32.cpp, over Winsock): a bounded connect, reads of what is there, whole writes,
// and the reader thread's wait for bytes or its stop event.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port_seam.h"

namespace zel {

// An open connection. POSIX: the descriptor; Win32: the SOCKET and the event its network events
// signal.
struct TcpSocket {
  intptr_t socket = -1;
  intptr_t readyEvent = 0;
  bool closeSeen = false;  // Win32: the close was reported once; later waits report it again
};

// How long resolving the host and connecting may take together, and how long a write may stall.
inline constexpr uint32_t kConnectBoundMs = 2000;
inline constexpr uint32_t kSendStallMs = 1000;
// Room for what is sent and not yet taken by the server: many times the largest frame (one
// request is outstanding at a time), and small enough that a server that stops reading is found
// out after this much, not after megabytes of Telnet answers.
inline constexpr int kSendRoomBytes = 64 * 1024;

// Resolves host (a name or a numeric address) and connects to the first address that takes the
// connection, all within timeoutMs; the socket does not block, has TCP_NODELAY on and keepalive
// probing. False when nothing answered in time (refused, unreachable, an unknown name).
bool ConnectTcp(const char* host, uint16_t port, uint32_t timeoutMs, TcpSocket& connected);
// The bytes received (at most capacity), 0 when none are there now, -1 when the peer closed the
// connection or it failed.
int32_t ReceiveSome(const TcpSocket& link, uint8_t* buffer, uint32_t capacity);
// Sends every byte, waiting for room at most kSendStallMs at a time; false when that failed.
bool SendAll(const TcpSocket& link, const uint8_t* bytes, size_t length);
// True when the connection has room to send now (a third of kSendRoomBytes or more, as the
// system reports writability); false when it is full or failed.
bool HasSendRoom(const TcpSocket& link);
// Bytes waiting to be received; -1 when that cannot be told.
int32_t ReceiveQueued(const TcpSocket& link);
// Until bytes (or the peer's close) can be received: kWaitReadable; the stop event (kNoEvent: no
// stop) was signalled: kWaitSignalled (the caller resets the event through the port seam, which
// knows what an event is); the connection broke: kWaitHangUp; kWaitTimedOut, kWaitFailed.
WaitResult WaitReceivable(TcpSocket& link, EventHandle stop, uint32_t timeoutMs);
void CloseTcp(TcpSocket& link);

}  // namespace zel
