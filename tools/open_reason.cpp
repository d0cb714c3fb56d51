// SPDX-License-Identifier: MIT
#include "open_reason.h"

#include <string_view>

#include "platform.h"

namespace zelctl {
namespace {

struct NetworkPlace {
  std::string host;
  std::string port;
};

// HOST:PORT of a network location; nothing for a device path. A malformed one is left to the
// connection attempt, which names what is wrong with it.
std::optional<NetworkPlace> NetworkPlaceOf(std::string_view location) {
  for (std::string_view scheme : {"socket://", "rfc2217://"}) {
    if (location.substr(0, scheme.size()) != scheme) continue;
    std::string_view rest = location.substr(scheme.size());
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return NetworkPlace{std::string(rest), ""};
    std::string_view host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return NetworkPlace{std::string(host), std::string(rest.substr(colon + 1))};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WhyLocationWontOpen(const std::string& location) {
  const std::optional<NetworkPlace> place = NetworkPlaceOf(location);
  if (!place) return WhyDeviceWontOpen(location);
  return WhyPeerWontConnect(place->host, place->port);
}

}  // namespace zelctl
