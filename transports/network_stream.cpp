// SPDX-License-Identifier: MIT
#include "network_stream.h"

#include <chrono>
#include <mutex>
#include <new>

#include "tcp_socket.h"
#include "telnet_codec.h"
#include "tls_session.h"

namespace zel {
namespace {

// Frames are escaped into this much room at a time; a frame needing more goes in several sends.
constexpr size_t kEscapeCapacity = 8192;
// Reads of one readNow that may bring Telnet commands only.
constexpr int kCommandOnlyReads = 4;

struct NetworkStream {
  TcpSocket link;
  TlsSession* tls = nullptr;  // set for the TLS forms: every byte goes through it
  bool telnet = false;
  bool peerClosed = false;  // reader thread: the server closed the connection
  telnet::Decoder decoder;  // reader thread (the opening thread during the negotiation)
  // The application's writes and the reader's option answers share the connection; a whole frame
  // goes out before an answer and the other way round.
  std::mutex sending;
  uint8_t escaped[kEscapeCapacity];
};

NetworkStream& StreamOf(PortHandle port) { return *reinterpret_cast<NetworkStream*>(port); }

// The connection's bytes, through TLS where the location asks for it.
int32_t Receive(NetworkStream& stream, uint8_t* buffer, uint32_t capacity) {
  return stream.tls != nullptr ? TlsReceive(*stream.tls, buffer, capacity)
                               : ReceiveSome(stream.link, buffer, capacity);
}

bool Send(NetworkStream& stream, const uint8_t* bytes, size_t length) {
  return stream.tls != nullptr ? TlsSend(*stream.tls, bytes, length) : SendAll(stream.link, bytes, length);
}

// Decrypted bytes held inside the TLS session are readable though the socket shows nothing.
WaitResult WaitForBytes(NetworkStream& stream, EventHandle stop, uint32_t timeoutMs) {
  if (stream.tls != nullptr && TlsHasBuffered(*stream.tls)) return kWaitReadable;
  return WaitReceivable(stream.link, stop, timeoutMs);
}

// Sends the option answers the decoder owes, without ever waiting: they go out from the read
// path, which must never hold up an exchange or a close. While the application's thread is
// sending a frame the answers stay queued for the next read. Answers that find no room in the
// connection mean the server does not read what it asked for: that connection is lost (false).
bool SendReplies(NetworkStream& stream) {
  if (stream.decoder.ReplyLength() == 0) return true;
  std::unique_lock<std::mutex> guard(stream.sending, std::try_to_lock);
  if (!guard.owns_lock()) return true;
  // With room reported, a few dozen bytes (encrypted or not) go out at once.
  const bool sent =
      HasSendRoom(stream.link) && Send(stream, stream.decoder.Replies(), stream.decoder.ReplyLength());
  stream.decoder.TakeReplies();
  return sent;
}

// Offers the options, sets the line once the server takes the serial-port control option and
// waits until it confirms the speed. Data bytes that come before are dropped, as the open of a
// local port drops what was queued.
bool Negotiate(NetworkStream& stream, const LineSettings& line) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kNegotiationBoundMs);
  uint8_t offers[15];
  if (!Send(stream, offers, stream.decoder.WriteOffers(offers))) return false;
  bool lineSent = false;
  uint8_t received[512];
  while (!stream.decoder.BaudRateConfirmed()) {
    if (stream.decoder.ComPortRefused()) return false;
    if (stream.decoder.ComPortAccepted() && !lineSent) {
      uint8_t requests[telnet::kLineRequestCapacity];
      if (!Send(stream, requests, telnet::WriteLineRequests(line, requests))) return false;
      lineSent = true;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (WaitForBytes(stream, kNoEvent, static_cast<uint32_t>(left)) != kWaitReadable) return false;
    const int32_t got = Receive(stream, received, sizeof received);
    if (got < 0) return false;
    (void)stream.decoder.Decode(received, static_cast<size_t>(got));
    if (!SendReplies(stream)) return false;
  }
  return true;
}

int32_t BytesQueued(PortHandle port) {
  NetworkStream& stream = StreamOf(port);
  const int32_t queued = ReceiveQueued(stream.link);
  return queued >= 0 && stream.tls != nullptr && TlsHasBuffered(*stream.tls) ? queued + 1 : queued;
}

int32_t ReadNow(PortHandle port, uint8_t* buffer, uint32_t capacity) {
  NetworkStream& stream = StreamOf(port);
  if (stream.peerClosed) return -1;
  // Bytes that were only Telnet commands are no data: a few more reads look for data before
  // none is reported, but a server that sends nothing but commands cannot hold the reader here
  // (it must come back to its wait, which sees the stop event).
  for (int read = 0; read < kCommandOnlyReads; ++read) {
    const int32_t got = Receive(stream, buffer, capacity);
    if (got < 0) stream.peerClosed = true;
    if (got <= 0 || !stream.telnet) return got;
    const size_t data = stream.decoder.Decode(buffer, static_cast<size_t>(got));
    if (!SendReplies(stream)) {
      // Lost: what came with the answers is dropped, and this read tells the reader.
      stream.peerClosed = true;
      return -1;
    }
    if (data > 0) return static_cast<int32_t>(data);
  }
  return 0;
}

bool WriteAll(PortHandle port, const uint8_t* bytes, size_t length) {
  NetworkStream& stream = StreamOf(port);
  if (!stream.telnet) return Send(stream, bytes, length);
  std::lock_guard<std::mutex> guard(stream.sending);
  size_t done = 0;
  while (done < length) {
    size_t consumed = 0;
    const size_t escaped =
        telnet::EscapeData(bytes + done, length - done, stream.escaped, sizeof stream.escaped, &consumed);
    if (!Send(stream, stream.escaped, escaped)) return false;
    done += consumed;
  }
  return true;
}

void ClosePort(PortHandle port) {
  NetworkStream* stream = &StreamOf(port);
  EndTls(stream->tls);
  CloseTcp(stream->link);
  delete stream;
}

WaitResult WaitReadable(PortHandle port, EventHandle stop, uint32_t timeoutMs) {
  NetworkStream& stream = StreamOf(port);
  if (stream.peerClosed) return kWaitHangUp;
  const WaitResult waited = WaitForBytes(stream, stop, timeoutMs);
  // The socket wait may leave the stop event set; the port seam knows how to reset it.
  if (waited == kWaitSignalled) (void)PlatformSerial().waitEvent(stop, 0);
  return waited;
}

constexpr ByteStream kNetworkByteStream = {&BytesQueued, &ReadNow, &WriteAll, &ClosePort, &WaitReadable};

}  // namespace

PortHandle OpenNetworkStream(const Location& location, const LineSettings& line) {
  if (location.kind != LocationKind::RawTcp && location.kind != LocationKind::Rfc2217) return kInvalidPort;
  auto* stream = new (std::nothrow) NetworkStream;
  if (stream == nullptr) return kInvalidPort;
  stream->telnet = location.kind == LocationKind::Rfc2217;
  // The connect and the TLS handshake share the connect bound; the negotiation has its own.
  const auto started = std::chrono::steady_clock::now();
  bool open = ConnectTcp(location.host, location.port, kConnectBoundMs, stream->link);
  if (open && location.tls) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    TlsFailure failure = TlsFailure::None;
    if (spent < kConnectBoundMs)
      stream->tls =
          StartTls(stream->link, location.host, kConnectBoundMs - static_cast<uint32_t>(spent), failure);
    open = stream->tls != nullptr;
  }
  if (open && stream->telnet) open = Negotiate(*stream, line);
  if (!open) {
    EndTls(stream->tls);
    CloseTcp(stream->link);
    delete stream;
    return kInvalidPort;
  }
  return reinterpret_cast<PortHandle>(stream);
}

const ByteStream& NetworkByteStream() { return kNetworkByteStream; }

}  // namespace zel
