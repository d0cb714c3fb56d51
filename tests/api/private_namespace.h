// SPDX-License-Identifier: MIT
// What the tests that run in private mount and network namespaces share (Linux): the exit status
// that skips them, the loopback brought up in the new network namespace, and a file's text put
// over a system file for that mount namespace only.
#pragma once

#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zel::test {

// CTest's SKIP_RETURN_CODE for these tests.
inline constexpr int kSkipped = 77;

// Says on stderr why `test` skips (what it could not do, with errno's reason); kSkipped.
inline int Skip(const char* test, const char* what) {
  std::fprintf(stderr, "%s: skipped, %s: %s\n", test, what, std::strerror(errno));
  return kSkipped;
}

// A new network namespace has its loopback down: brings it up.
inline bool BringLoopbackUp() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
  close(s);
  return up;
}

// Puts `text` over the file `target` for this mount namespace only (a bind mount of a file
// written for it, which is unlinked at once: the mount keeps it).
inline bool BindText(const char* target, const std::string& text) {
  char path[] = "/tmp/zelport-bound-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return false;
  const bool written = write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(file);
  const bool bound = written && mount(path, target, nullptr, MS_BIND, nullptr) == 0;
  unlink(path);
  return bound;
}

}  // namespace zel::test
