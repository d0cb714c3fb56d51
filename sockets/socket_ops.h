// SPDX-License-Identifier: MIT
// The platform's sockets as one set of calls (socket_ops_posix.cpp over BSD sockets,
// socket_ops_win32.cpp over Winsock): starting the system's sockets, a socket that never blocks and
// is not inherited by child processes, the connection options, sends and receives that never
// wait, and close. It knows sockets only; what a connection carries is its callers' business.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::sockets {

// A descriptor (POSIX) or SOCKET (Windows).
using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// Starts the system's sockets once for the life of the process (Windows: Winsock 2.2; POSIX:
// nothing to start). Name lookups need it as much as sockets do. False when they cannot start.
bool StartSockets();

// A new socket (as socket() takes them) that does not block and that child processes do not
// inherit; kNoSocket on failure, with the system's reason in errno (POSIX) or WSAGetLastError.
Socket OpenSocket(int family, int type, int protocol);
// Makes a socket, such as one accept() returned, non-blocking (POSIX: and close-on-exec).
bool MakeNonBlocking(Socket socket);

// Sends each segment at once, without Nagle's delay.
void SetNoDelay(Socket socket);
// Probes a silent peer: the first probe after idleS seconds, then one every intervalS; `probes`
// unanswered ones end the connection where the system lets it be said (Windows keeps its own
// count, 10 on current versions; a POSIX system without the settings keeps its defaults).
void SetKeepAlive(Socket socket, int idleS, int intervalS, int probes);
// Room for at most this many bytes sent and not yet taken by the peer.
void SetSendBufferSize(Socket socket, int bytes);

// The bytes received (at most capacity); 0 when none are there now; -1 when the peer closed the
// connection or it failed. With a capacity of 0 the answer is 0 or -1 (failed), never a close:
// an empty read cannot tell one.
ptrdiff_t Receive(Socket socket, uint8_t* buffer, size_t capacity);
// The bytes sent (at most length); 0 when there is no room now; -1 when the connection is gone.
// A closed peer never raises a signal.
ptrdiff_t Send(Socket socket, const uint8_t* bytes, size_t length);
// Bytes waiting to be received; -1 when that cannot be told.
ptrdiff_t QueuedBytes(Socket socket);
// Until the socket can send or timeoutMs passed (0: only now). False on time-out, and when the
// connection failed.
bool WaitWritable(Socket socket, uint32_t timeoutMs);

// Closes the socket (kNoSocket: nothing to close) and sets it to kNoSocket.
void Close(Socket& socket);

}  // namespace zel::sockets
