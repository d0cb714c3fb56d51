// SPDX-License-Identifier: MIT
// Why a board's location cannot be opened, in the system's words: zelctl tries the location
// itself when the library reports only that the open failed (code 2).
#pragma once

#include <optional>
#include <string>

namespace zelctl {

// A device path is opened as the library opens it; a network location (socket://HOST:PORT,
// rfc2217://HOST:PORT) is looked up and connected to. Nothing when the location opens now (the
// failure then lies beyond what the system can tell).
std::optional<std::string> WhyLocationWontOpen(const std::string& location);

}  // namespace zelctl
