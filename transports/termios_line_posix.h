// SPDX-License-Identifier: MIT
// The line settings as termios flags: the one place that says what the connection's fixed line
// configuration means on a POSIX terminal.
#pragma once

#include <termios.h>

#include "port_seam.h"

namespace zel {

// Turns `tio` (as read from the terminal) into a raw binary line of the given speed, byte size
// and parity, one stop bit, no flow control of any kind, HUPCL off. VMIN and VTIME stay as they
// were (SetZeroTimeouts sets them). False for a speed or byte size a terminal cannot take.
bool ApplyLineSettings(termios& tio, const LineSettings& settings);

}  // namespace zel
