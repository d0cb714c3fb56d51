// SPDX-License-Identifier: MIT
// The line settings as the DCB that SetCommState receives: every field of the fixed table.
#include <gtest/gtest.h>

#include "line_dcb_win32.h"

namespace zel {
namespace {

// Pins the DCB that LineDcb builds from a baud rate, a parity mode and a data-bit count, comparing
// fields in memory without opening a port. One test checks a single 8-bit line field by field; the
// other varies only the parity mode.
TEST(LineDcb, BoardLineIsFixedBinaryWithoutFlowControl) {
  const DCB dcb = LineDcb({115200, 0, 8});
  EXPECT_EQ(dcb.DCBlength, 28u);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.fParity, 0u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(dcb.fDsrSensitivity, 0u);
  EXPECT_EQ(dcb.fTXContinueOnXoff, 0u);
  // With XON/XOFF off in both directions, the limits and characters checked below don't affect
  // traffic, but their values are still pinned.
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fErrorChar, 0u);
  EXPECT_EQ(dcb.fNull, 0u);
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  EXPECT_EQ(dcb.fAbortOnError, 0u);
  EXPECT_EQ(dcb.fDummy2, 0u);
  EXPECT_EQ(dcb.wReserved, 0u);
  EXPECT_EQ(dcb.XonLim, 2);
  EXPECT_EQ(dcb.XoffLim, 4);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.XonChar, 0x13);
  EXPECT_EQ(dcb.XoffChar, 0x19);
  EXPECT_EQ(dcb.ErrorChar, 0);
  EXPECT_EQ(dcb.EofChar, 0);
  EXPECT_EQ(dcb.EvtChar, 0);
  EXPECT_EQ(dcb.wReserved1, 0u);
}

TEST(LineDcb, ParityModes) {
  struct Case {
    uint32_t mode;
    BYTE parity;
    DWORD checked;
  };
  // Modes above 2 fall back to no parity: 3 is the first past the range, 0xFFFFFFFF the largest.
  for (const Case c : {Case{0, NOPARITY, 0}, Case{1, ODDPARITY, 1}, Case{2, EVENPARITY, 1},
                       Case{3, NOPARITY, 0}, Case{0xFFFFFFFF, NOPARITY, 0}}) {
    const DCB dcb = LineDcb({9600, c.mode, 7});
    EXPECT_EQ(dcb.Parity, c.parity) << c.mode;
    // Parity checking must follow the parity kind: mode 2 gives EVENPARITY with fParity 1, mode 3
    // gives NOPARITY with 0.
    EXPECT_EQ(dcb.fParity, c.checked) << c.mode;
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 7);
  }
}

}  // namespace
}  // namespace zel
