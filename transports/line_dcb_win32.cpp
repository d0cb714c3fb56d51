// SPDX-License-Identifier: MIT
#include "line_dcb_win32.h"

namespace zel {

DCB LineDcb(const LineSettings& settings) {
  // Zero-initialised, so every flag, character and reserved field not named below is 0.
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = settings.baudRate;
  dcb.fBinary = 1;
  const bool parity = settings.parityMode == 1 || settings.parityMode == 2;
  dcb.fParity = parity ? 1 : 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  dcb.XonLim = 2;
  dcb.XoffLim = 4;
  dcb.ByteSize = settings.byteSize;
  dcb.Parity = settings.parityMode == 1 ? ODDPARITY : settings.parityMode == 2 ? EVENPARITY : NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // The flow-control characters keep their values even though software flow control is off.
  dcb.XonChar = 0x13;
  dcb.XoffChar = 0x19;
  dcb.ErrorChar = 0;
  dcb.EofChar = 0;
  dcb.EvtChar = 0;
  return dcb;
}

static_assert(sizeof(DCB) == 28, "the device control block is 28 bytes long");

}  // namespace zel
