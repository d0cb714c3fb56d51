// SPDX-License-Identifier: MIT
// TCP connections as a board link needs them, over the platform's sockets (sockets/socket_ops.h):
// a bounded connect, reads of what is there, whole writes, and the reader thread's wait for bytes
// or its stop event. The connect and the wait are the platform's (tcp_socket_posix.cpp with
// poll(), tcp_socket_win32.cpp with the events Winsock signals); the rest is tcp_socket.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port_seam.h"
#include "socket_ops.h"

namespace zel {

// An open connection. POSIX: the descriptor; Win32: the SOCKET and the event its network events
// signal.
struct TcpSocket {
  sockets::Socket socket = sockets::kNoSocket;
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
// Keepalive: the first probe after this much silence, then one every interval; this many
// unanswered probes end the connection (a dead peer is seen within about 11 s; Windows keeps its
// own count of probes).
inline constexpr int kKeepAliveIdleS = 5;
inline constexpr int kKeepAliveIntervalS = 2;
inline constexpr int kKeepAliveProbes = 3;

// Resolves host (a name or a numeric address) and connects to the first address that takes the
// connection, all within timeoutMs; the socket does not block, has TCP_NODELAY on and keepalive
// probing. False when nothing answered in time (refused, unreachable, an unknown name).
bool ConnectTcp(const char* host, uint16_t port, uint32_t timeoutMs, TcpSocket& connected);
// The bytes received (at most capacity), 0 when none are there now (always so for a capacity of
// 0), -1 when the peer closed the connection or it failed.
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

// What ConnectTcp sets on the connection it made: Nagle's delay off, keepalive probing and
// kSendRoomBytes of room.
void TuneConnection(sockets::Socket socket);

}  // namespace zel
