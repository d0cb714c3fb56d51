// SPDX-License-Identifier: MIT
// Pseudo-terminals through POSIX calls and glibc's ptsname_r, the wake pipe through pipe2, and
// the watch for opens of the slave through inotify.
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace zel::sim {

bool PtyMaster::Open() {
  Close();
  // posix_openpt takes O_CLOEXEC but not O_NONBLOCK, which is set on the descriptor afterwards.
  fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return false;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    Close();
    return false;
  }
  std::array<char, 128> name{};
  termios settings{};
  // Line settings made on the master apply to the slave: raw, so that no byte of a frame is
  // translated or taken for a control character before the library sets its own.
  if (grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name.data(), name.size()) != 0 ||
      tcgetattr(fd_, &settings) != 0) {
    Close();
    return false;
  }
  cfmakeraw(&settings);
  if (cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0 ||
      tcsetattr(fd_, TCSANOW, &settings) != 0) {
    Close();
    return false;
  }
  slavePath_ = name.data();
  return true;
}

void PtyMaster::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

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

bool SlaveOpenWatch::Watch(const std::string& slavePath) {
  Close();
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  if (inotify_add_watch(fd_, slavePath.c_str(), IN_OPEN) < 0) {
    Close();
    return false;
  }
  return true;
}

void SlaveOpenWatch::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SlaveOpenWatch::Drain() const {
  alignas(inotify_event) char events[1024];
  while (fd_ >= 0 && read(fd_, events, sizeof events) > 0) {
  }
}

}  // namespace zel::sim
