/*
 * Lets one thread wake another that polls: Notify writes a byte, and the read end stays readable
 * until Drain has emptied the pipe.
 */
#include "wake_pipe_posix.h"

#include <fcntl.h>
#include <unistd.h>

namespace zel::sim {

bool WakePipe::Open() {
  Close();
  return pipe2(fds_, O_NONBLOCK | O_CLOEXEC) == 0;
}

void WakePipe::Close() {
  for (int& fd : fds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void WakePipe::Notify() const {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1);
}

void WakePipe::Drain() const {
  char bytes[64];
  while (read(fds_[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace zel::sim
