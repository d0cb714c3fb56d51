// SPDX-License-Identifier: MIT
// The connection on real devices: open results of missing devices and non-terminals, device
// paths of any length, the line settings a pseudo-terminal ends up with and their termios
// mapping, the exclusive open, and DisConnect closing the port.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nfsser.h"
#include "connection_helpers.h"
#include "nfsser_test_access.h"
#include "termios_line_posix.h"

namespace zel {
namespace {

using Access = NFSSERTestAccess;
using test::Connection;
using test::MakeConnection;

// A pseudo-terminal whose slave the connection opens; the test keeps the master.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

TEST(ConnectionSetup, ConnectToMissingDeviceGives8) {
  Connection c = MakeConnection();
  EXPECT_EQ(c->Connect("/dev/zelport-no-such-device", 115200, 0, 8), kOpenDeviceFailed);
  EXPECT_EQ(Access::PortName(*c), "/dev/zelport-no-such-device");
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
  EXPECT_FALSE(Access::ReaderRunning(*c));
}

TEST(ConnectionSetup, ConnectToANonTerminalFailsOnTheLineSettings) {
  // /dev/null opens, but it is no terminal: all three settings fail and the last code wins.
  Connection c = MakeConnection();
  EXPECT_EQ(c->Connect("/dev/null", 115200, 0, 8), kOpenLineSettingsFailed);
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
  EXPECT_FALSE(Access::ReaderRunning(*c));
}

TEST(ConnectionSetup, LongDevicePathsAreKeptWholeAndTooLongOnesRefused) {
  Pty pty;
  ASSERT_FALSE(pty.Path().empty());
  // Far longer than any COM path: "/dev/pts/NN" followed by redundant slashes.
  std::string longPath = pty.Path();
  longPath.insert(4, std::string(200, '/'));
  Connection c = MakeConnection();
  EXPECT_EQ(c->Connect(longPath.c_str(), 115200, 0, 8), kOpenOk);
  EXPECT_EQ(Access::PortName(*c), longPath);
  c->DisConnect();

  const std::string tooLong(kPortNameCapacity, 'x');
  Connection d = MakeConnection();
  EXPECT_EQ(d->Connect(tooLong.c_str(), 115200, 0, 8), kOpenDeviceFailed);
  EXPECT_EQ(Access::PortName(*d), "");
}

TEST(ConnectionSetup, PseudoTerminalEndsUpRawEightBitsOneStopNoFlowControl) {
  Pty pty;
  ASSERT_FALSE(pty.Path().empty());
  Connection c = MakeConnection();
  ASSERT_EQ(c->Connect(pty.Path().c_str(), 115200, 0, 8), kOpenOk);
  EXPECT_EQ(Access::BaudRate(*c), 115200u);
  EXPECT_EQ(Access::ParityMode(*c), 0u);

  // A plain open() still reaches the terminal (only the connection's own lock is exclusive).
  const int probe = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(probe, &tio), 0);
  close(probe);
  EXPECT_EQ(cfgetispeed(&tio), B115200);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

// A pseudo-terminal forces eight bits and no parity whatever it is told, so the mapping of the
// other settings is checked on the termios record itself.
struct LineCase {
  uint32_t baud;
  uint32_t parityMode;
  uint8_t byteSize;
  bool accepted;
  speed_t speed;
  tcflag_t size;
  tcflag_t parityFlags;  // PARENB and PARODD as they must end up
};

// Names a row by what it asks for, e.g. "Baud115200Parity1Size8".
std::string LineCaseName(const LineCase& row) {
  return "Baud" + std::to_string(row.baud) + "Parity" + std::to_string(row.parityMode) + "Size" +
         std::to_string(row.byteSize);
}
void PrintTo(const LineCase& row, std::ostream* os) { *os << LineCaseName(row); }

class TermiosMapping : public ::testing::TestWithParam<LineCase> {};

TEST_P(TermiosMapping, SetsSpeedSizeAndParityAndClearsEverythingElse) {
  const LineCase& row = GetParam();
  termios tio{};
  // Start from a cooked terminal with flow control, two stop bits and hang-up on close.
  tio.c_iflag = ICRNL | IXON | IXOFF | ISTRIP;
  tio.c_oflag = OPOST;
  tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  tio.c_cflag = CSTOPB | CRTSCTS | HUPCL | PARENB | PARODD | CS7;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ASSERT_EQ(ApplyLineSettings(tio, LineSettings{row.baud, row.parityMode, row.byteSize}), row.accepted);
  if (!row.accepted) return;
  EXPECT_EQ(cfgetospeed(&tio), row.speed);
  EXPECT_EQ(cfgetispeed(&tio), row.speed);
  EXPECT_EQ(tio.c_cflag & CSIZE, row.size);
  EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), row.parityFlags);
  EXPECT_EQ((tio.c_iflag & INPCK) != 0, row.parityFlags != 0);
  EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TermiosMapping,
                         ::testing::Values(LineCase{115200, 0, 8, true, B115200, CS8, 0},
                                           LineCase{115200, 1, 8, true, B115200, CS8, PARENB | PARODD},
                                           LineCase{115200, 2, 8, true, B115200, CS8, PARENB},
                                           LineCase{115200, 3, 8, true, B115200, CS8, 0},
                                           LineCase{9600, 0, 7, true, B9600, CS7, 0},
                                           LineCase{57600, 2, 5, true, B57600, CS5, PARENB},
                                           LineCase{115200, 0, 9, false, B0, 0, 0},
                                           LineCase{115200, 0, 4, false, B0, 0, 0},
                                           LineCase{12345, 0, 8, false, B0, 0, 0}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           return LineCaseName(info.param);
                         });

TEST(ConnectionSetup, SecondOpenOfAnOpenPortIsRefusedUntilTheFirstIsClosed) {
  Pty pty;
  ASSERT_FALSE(pty.Path().empty());
  Connection first = MakeConnection();
  ASSERT_EQ(first->Connect(pty.Path().c_str(), 115200, 0, 8), kOpenOk);

  Connection second = MakeConnection();
  EXPECT_EQ(second->Connect(pty.Path().c_str(), 115200, 0, 8), kOpenDeviceFailed);

  first.reset();  // DisConnect closes the port once the reader has ended, and the lock goes with it
  Connection third = MakeConnection();
  EXPECT_EQ(third->Connect(pty.Path().c_str(), 115200, 0, 8), kOpenOk);
}

TEST(ConnectionSetup, DisConnectStopsTheReaderThenClosesThePort) {
  Pty pty;
  Connection c = MakeConnection();
  ASSERT_EQ(c->Connect(pty.Path().c_str(), 115200, 0, 8), kOpenOk);
  EXPECT_TRUE(Access::ReaderRunning(*c));
  EXPECT_NE(Access::Port(*c), kInvalidPort);
  c->DisConnect();
  EXPECT_FALSE(Access::ReaderRunning(*c));
  EXPECT_EQ(Access::Port(*c), kInvalidPort);
  c->DisConnect();  // a second stop finds no thread and returns at once
}

TEST(ConnectionSetup, ConnectAgainOnAnOpenConnectionStopsTheOldReaderFirst) {
  Pty first;
  Pty second;
  Connection c = MakeConnection();
  ASSERT_EQ(c->Connect(first.Path().c_str(), 115200, 0, 8), kOpenOk);
  ASSERT_EQ(c->Connect(second.Path().c_str(), 115200, 0, 8), kOpenOk);
  EXPECT_EQ(Access::PortName(*c), second.Path());
  // The first port was released: another connection may open it.
  Connection other = MakeConnection();
  EXPECT_EQ(other->Connect(first.Path().c_str(), 115200, 0, 8), kOpenOk);
}

}  // namespace
}  // namespace zel
