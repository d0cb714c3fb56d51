// SPDX-License-Identifier: MIT
// The line settings as a Win32 device control block: the one place that says what the
// connection's fixed line configuration means on a COM port.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "port_seam.h"

namespace zel {

// Every field of the block, built from nothing: the given baud rate, byte size and parity
// (1 odd, 2 even, anything else none), one stop bit, binary mode, no flow control of any kind,
// DTR and RTS held off, XonLim 2, XoffLim 4, XonChar 0x13, XoffChar 0x19, reserved fields zero.
DCB LineDcb(const LineSettings& settings);

}  // namespace zel
