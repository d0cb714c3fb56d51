#include "pty_master_posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace zel::sim {

bool PtyMaster::Open() {
  Close();
  fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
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
  cfsetspeed(&settings, B115200);
  if (tcsetattr(fd_, TCSANOW, &settings) != 0) {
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
