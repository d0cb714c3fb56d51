// SPDX-License-Identifier: MIT
#include "location_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform.h"
#include "tool_internals.h"

namespace zelctl {
namespace {

using Clock = std::chrono::steady_clock;

// How long the server may take to say why it turns a client away (ser2net does it at once).
constexpr uint32_t kVerdictWaitMs = 1000;
// What a refusing server says before it closes: ser2net's "Port already in use" and "Port's
// device already in use" (the latter when the board is held through its other accepter).
constexpr std::string_view kInUse = "already in use";

struct Heard {
  std::string bytes;    // what the server sent, at most a line or two
  bool closed = false;  // the server closed the connection (or refused the session)
  zel::TlsFailure tlsEnd = zel::TlsFailure::None;
};

// What is left of the probe's time, in whole milliseconds, never below 0.
uint32_t MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Reads what the server sends until it closes, is quiet for kVerdictWaitMs, or the probe's time
// is up.
Heard Listen(zel::TcpSocket& link, zel::TlsSession* tls, Clock::time_point probeDeadline) {
  Heard heard;
  const Clock::time_point deadline =
      std::min(probeDeadline, Clock::now() + std::chrono::milliseconds(kVerdictWaitMs));
  uint8_t buffer[512];
  while (heard.bytes.size() < 4096) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const bool buffered = tls != nullptr && zel::TlsHasBuffered(*tls);
    if (!buffered &&
        zel::WaitReceivable(link, zel::kNoEvent, static_cast<uint32_t>(left)) == zel::kWaitTimedOut)
      break;
    const int32_t got = tls != nullptr ? zel::TlsReceive(*tls, buffer, sizeof buffer)
                                       : zel::ReceiveSome(link, buffer, sizeof buffer);
    if (got < 0) {
      heard.closed = true;
      if (tls != nullptr) heard.tlsEnd = zel::TlsEndReason(*tls);
      break;
    }
    heard.bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
  }
  return heard;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// A server that admits no session for this client's certificate (or lack of one).
std::string ClientRefused(const std::string& address) {
  if (!Set("ZELPORT_TLS_CERT")) return zel::TlsFailureText(zel::TlsFailure::ClientCertificateRefused);
  return "client certificate refused by the server at " + address +
         " (not signed by its CA, or its name is not admitted there)";
}

// True when a TLS handshake on a fresh connection gets a TLS answer, whatever the certificates:
// a plain client was talking to a TLS port. A server quiet to a plain client is the only one
// asked, and only after the open failed.
bool SpeaksTls(const zel::Location& parsed, Clock::time_point deadline) {
  zel::TcpSocket link;
  if (MsLeft(deadline) == 0 || !zel::ConnectTcp(parsed.host, parsed.port, MsLeft(deadline), link))
    return false;
  zel::TlsFailure failure = zel::TlsFailure::None;
  zel::TlsSession* tls =
      zel::StartTls(link, parsed.host, std::min(kVerdictWaitMs, MsLeft(deadline)), failure);
  zel::EndTls(tls);
  zel::CloseTcp(link);
  return tls != nullptr || failure == zel::TlsFailure::Untrusted ||
         failure == zel::TlsFailure::NameMismatch || failure == zel::TlsFailure::ClientCertificateRefused;
}

}  // namespace

std::optional<std::string> NetworkAddressOf(const std::string& location) {
  const zel::Location parsed = zel::ParseLocation(location.c_str());
  if (parsed.kind != zel::LocationKind::RawTcp && parsed.kind != zel::LocationKind::Rfc2217)
    return std::nullopt;
  return location.substr(location.find("://") + 3);
}

std::optional<std::string> WhyLocationWontOpen(const std::string& location, uint32_t timeoutMs) {
  const zel::Location parsed = zel::ParseLocation(location.c_str());
  const std::optional<std::string> address = NetworkAddressOf(location);
  if (!address) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  zel::TcpSocket link;
  if (!zel::ConnectTcp(parsed.host, parsed.port, MsLeft(deadline), link)) {
    // The system's own reason (refused, no route, a name that does not resolve), in what is left
    // of the time; a connection still unanswered then got no reply within the bound.
    if (MsLeft(deadline) > 0) {
      if (std::optional<std::string> why = WhyPeerWontConnect(parsed.host, parsed.port, MsLeft(deadline)))
        return *why;
    }
    return "no reply from " + *address + " within " + std::to_string(zel::kConnectBoundMs / 1000) + " s";
  }
  zel::TlsSession* tls = nullptr;
  if (parsed.tls) {
    zel::TlsFailure failure = zel::TlsFailure::None;
    tls = zel::StartTls(link, parsed.host, std::max<uint32_t>(MsLeft(deadline), 1), failure);
    if (tls == nullptr) {
      zel::CloseTcp(link);
      if (failure == zel::TlsFailure::ClientCertificateRefused) return ClientRefused(*address);
      if (failure == zel::TlsFailure::Closed) {
        return "handshake failed: the server at " + *address +
               " closed the connection during the handshake (a plain port, or one busy with another client)";
      }
      return std::string(zel::TlsFailureText(failure)) + " (" + *address + ")";
    }
  }
  const Heard heard = Listen(link, tls, deadline);
  zel::EndTls(tls);
  zel::CloseTcp(link);
  if (heard.bytes.find(kInUse) != std::string::npos) return "in use by another client at " + *address;
  if (parsed.tls && heard.closed && heard.bytes.empty()) {
    // After the handshake a TLS 1.3 server checks the client's certificate, and ser2net closes
    // a session whose certificate it does not admit.
    return ClientRefused(*address);
  }
  if (heard.closed) return "the server at " + *address + " closed the connection at once";
  if (!parsed.tls && heard.bytes.empty() && SpeaksTls(parsed, deadline)) {
    return "handshake expected: the server at " + *address + " speaks TLS (use tls://" + *address +
           " or rfc2217+tls://" + *address + ")";
  }
  return std::nullopt;
}

}  // namespace zelctl
