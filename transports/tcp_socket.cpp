// SPDX-License-Identifier: MIT
// The parts of a TCP link that are the same on every platform, over sockets/socket_ops.h.
#include <algorithm>
#include <climits>

#include "tcp_socket.h"

namespace zel {

void TuneConnection(sockets::Socket socket) {
  sockets::SetNoDelay(socket);
  sockets::SetKeepAlive(socket, kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes);
  sockets::SetSendBufferSize(socket, kSendRoomBytes);
}

int32_t ReceiveSome(const TcpSocket& link, uint8_t* buffer, uint32_t capacity) {
  return static_cast<int32_t>(sockets::Receive(link.socket, buffer, std::min<uint32_t>(capacity, INT_MAX)));
}

bool SendAll(const TcpSocket& link, const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ptrdiff_t put = sockets::Send(link.socket, bytes + done, length - done);
    if (put < 0) return false;
    done += static_cast<size_t>(put);
    // Room comes back slowly only when the peer reads nothing; wait for it like a blocking send.
    if (put == 0 && !sockets::WaitWritable(link.socket, kSendStallMs)) return false;
  }
  return true;
}

bool HasSendRoom(const TcpSocket& link) { return sockets::WaitWritable(link.socket, 0); }

int32_t ReceiveQueued(const TcpSocket& link) {
  return static_cast<int32_t>(std::min<ptrdiff_t>(sockets::QueuedBytes(link.socket), INT32_MAX));
}

}  // namespace zel
