// SPDX-License-Identifier: MIT
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "port_probe.h"

namespace zel::events {

// Tests the port with a real open and reports a failure as errno's text.
std::optional<std::string> ProbePort(const std::string& location) {
  // O_NOCTTY keeps the terminal from being adopted; O_NONBLOCK skips the carrier wait.
  const int fd = open(location.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::generic_category().message(errno);
  close(fd);
  return std::nullopt;
}

}  // namespace zel::events
