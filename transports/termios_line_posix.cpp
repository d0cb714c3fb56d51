// SPDX-License-Identifier: MIT
#include "termios_line_posix.h"

namespace zel {
namespace {

// Turns a speed, byte size and parity mode into flags on a caller's termios, without touching a
// descriptor. ApplyLineSettings looks up speed and size first, so an unsupported value returns
// false with the struct unchanged; it then clears the old mode bits, sets the new ones and stores
// the speed last. The speed table matches exactly: 115200 gives B115200, 100000 is refused, not
// rounded.
bool BaudToSpeed(uint32_t baud, speed_t& speed) {
  struct Pair {
    uint32_t baud;
    speed_t speed;
  };
  static constexpr Pair kSpeeds[] = {
      {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
      {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
      {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const Pair& pair : kSpeeds) {
    if (pair.baud == baud) {
      speed = pair.speed;
      return true;
    }
  }
  return false;
}

bool ByteSizeToFlag(uint8_t byteSize, tcflag_t& flag) {
  switch (byteSize) {
    case 5: flag = CS5; return true;
    case 6: flag = CS6; return true;
    case 7: flag = CS7; return true;
    case 8: flag = CS8; return true;
    default: return false;
  }
}

}  // namespace

bool ApplyLineSettings(termios& tio, const LineSettings& settings) {
  speed_t speed = B0;
  tcflag_t size = 0;
  if (!BaudToSpeed(settings.baudRate, speed) || !ByteSizeToFlag(settings.byteSize, size)) return false;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK | IGNPAR);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE is a multi-bit field, so the old size must be cleared before the new one is ORed in, or
  // the two would mix.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= size | CLOCAL | CREAD;
  // Parity mode 1 odd, 2 even, any other none; a parity line also checks what it receives.
  if (settings.parityMode == 1 || settings.parityMode == 2) {
    tio.c_cflag |= PARENB;
    if (settings.parityMode == 1) tio.c_cflag |= PARODD;
    // With IGNPAR and PARMRK cleared above, a byte that fails the parity check is read as 0,
    // neither dropped nor marked.
    tio.c_iflag |= INPCK;
  }
  return cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0;
}

}  // namespace zel
