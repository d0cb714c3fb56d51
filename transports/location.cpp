// SPDX-License-Identifier: MIT
#include "location.h"

#include <cstring>
#include <string_view>

namespace zel {
namespace {

// Turns a location text into a Location by judging what stands before the first "://": without a
// valid scheme the text is a device, while a known scheme sends the rest to the host and port
// reader. The result starts out Malformed and gets its kind only after the checks for that kind
// pass, so an early return needs no cleanup. A failed network location also keeps an empty host
// and port 0.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Only a is lowered, so b must be given in lower case: "TLS" matches "tls", but not the other way
// round.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// "1" to "65535" in decimal digits only; 0 for anything else.
uint16_t PortNumber(std::string_view text) {
  // Five digits reach 99999 at most, so value cannot overflow before the range check. Leading
  // zeros count towards the five: "00080" gives 80, "000080" gives 0.
  if (text.empty() || text.size() > 5) return 0;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

// HOST:PORT after the scheme, into the location; false when it is not that.
bool ReadHostAndPort(std::string_view rest, Location& location) {
  std::string_view host;
  std::string_view afterHost;
  if (!rest.empty() && rest.front() == '[') {
    // For "[::1]:7000" close is 4, so host is "::1" and afterHost is ":7000".
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    afterHost = rest.substr(close + 1);
    if (host.find('[') != std::string_view::npos) return false;
  } else {
    // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1:80"
    // leaves ":1:80" as the port text.
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    host = rest.substr(0, colon);
    afterHost = rest.substr(colon);
    if (host.find_first_of("[]/") != std::string_view::npos) return false;
  }
  // A host of 255 bytes is the longest taken, which leaves one for the terminating zero.
  if (host.empty() || host.size() >= kHostCapacity) return false;
  if (afterHost.empty() || afterHost.front() != ':') return false;
  location.port = PortNumber(afterHost.substr(1));
  if (location.port == 0) return false;
  std::memcpy(location.host, host.data(), host.size());
  location.host[host.size()] = '\0';
  return true;
}

}  // namespace

Location ParseLocation(const char* text) {
  Location location;
  if (text == nullptr) return location;
  const std::string_view whole(text);
  for (const char c : whole) {
    if (IsControl(static_cast<unsigned char>(c))) return location;
  }
  // A scheme is a letter followed by letters, digits, '+', '-' or '.', right before "://"; a
  // path that merely contains "://" further on (/tmp/a://b) is still a path.
  const size_t separator = whole.find("://");
  // Without a separator the scheme is empty, and the test below stops before it reads scheme[0].
  const std::string_view scheme = whole.substr(0, separator == std::string_view::npos ? 0 : separator);
  bool isScheme = separator != std::string_view::npos && !scheme.empty() &&
                  ((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'));
  for (const char c : scheme) isScheme = isScheme && IsSchemeChar(c);
  if (!isScheme) {
    location.kind = LocationKind::Device;
    return location;
  }
  LocationKind kind;
  if (SameLetters(scheme, "socket") || SameLetters(scheme, "tls")) {
    kind = LocationKind::RawTcp;
  } else if (SameLetters(scheme, "rfc2217") || SameLetters(scheme, "rfc2217+tls")) {
    kind = LocationKind::Rfc2217;
  } else {
    return location;  // an unknown scheme
  }
  if (ReadHostAndPort(whole.substr(separator + 3), location)) {
    location.kind = kind;
    location.tls = SameLetters(scheme, "tls") || SameLetters(scheme, "rfc2217+tls");
  }
  return location;
}

}  // namespace zel
