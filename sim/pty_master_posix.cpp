#include "pty_master_posix.h"

#include <fcntl.h>
#include <stdlib.h>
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

}  // namespace zel::sim
