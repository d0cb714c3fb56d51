// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "random_source.h"

namespace zel {
namespace {

// Fills the buffer from the kernel's random source; false when neither getrandom nor
// /dev/urandom gives the bytes.
bool SystemRandomBytes(void* buffer, size_t length) noexcept {
  ssize_t got = -1;
  do {
    got = getrandom(buffer, length, GRND_NONBLOCK);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(length)) return true;
  const int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (device < 0) return false;
  do {
    got = read(device, buffer, length);
  } while (got < 0 && errno == EINTR);
  close(device);
  return got == static_cast<ssize_t>(length);
}

}  // namespace

uint16_t UnpredictableSequenceStart() noexcept {
  uint16_t number = 0;
  while (number == 0) {
    if (!SystemRandomBytes(&number, sizeof number)) {
      // No random source at all (a sandbox without /dev): the clock still differs from one
      // session to the next, which is what keeps a late answer out of the next session.
      const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
      number = static_cast<uint16_t>(ticks ^ (ticks >> 16) ^ (ticks >> 32));
    }
  }
  return number;
}

}  // namespace zel
