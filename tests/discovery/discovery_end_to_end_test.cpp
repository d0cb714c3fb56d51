// SPDX-License-Identifier: MIT
// Discovery over real pseudo-terminals: EnumBoard finds virtual boards, counts them and opens the
// requested one as a working connection, through the test source, the virtual-board source and
// the sysfs source.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "board_link.h"
#include "enum_board.h"
#include "fake_sysfs.h"
#include "listed_devices.h"
#include "listed_locations.h"
#include "scoped_environment.h"
#include "sysfs_source_linux.h"
#include "virtual_board.h"
#include "virtual_board_source.h"

namespace zel {
namespace {

using Connection = std::unique_ptr<NFSSER, test::ConnectionCloser>;

bool IsConnection(NFSSER* result) { return result != nullptr && result != kEnumOpenFailed; }

TEST(DiscoveryEndToEnd, OpensTheBoardAtTheIndexInListOrder) {
  std::array<sim::VirtualBoard, 3> boards{sim::VirtualBoard({.versionBytes = {0x11, 0x01, 0x00}}),
                                          sim::VirtualBoard({.versionBytes = {0x22, 0x01, 0x00}}),
                                          sim::VirtualBoard({.versionBytes = {0x33, 0x01, 0x00}})};
  test::ListedDevices source;
  source.devices = test::ThreeBoardsAmongOthers();  // boards on ports 4, 5, 6
  for (uint32_t i = 0; i < boards.size(); ++i) {
    ASSERT_TRUE(boards[i].Start());
    source.paths[4 + i] = boards[i].SlavePath();
  }
  test::ScopedDeviceSource installed(source);

  for (int32_t index : {1, 0, 2}) {
    int32_t count = -7;
    Connection connection(EnumBoard(index, &count));
    ASSERT_TRUE(IsConnection(connection.get())) << index;
    EXPECT_EQ(count, index);
    const auto version = test::ExchangeGetVersion(*connection);
    ASSERT_TRUE(version.has_value()) << index;
    EXPECT_EQ((*version)[0], 0x11 * (index + 1)) << "opened another board than index " << index;
  }
}

TEST(DiscoveryEndToEnd, PortAlreadyOpenIsReleasedAndReportedAsAllBitsSet) {
  sim::VirtualBoard board;
  ASSERT_TRUE(board.Start());
  test::ListedDevices source;
  source.devices = {test::BoardRecord(4), test::BoardRecord(5)};
  source.paths[4] = "/nonexistent-zel-discovery/ttyACM4";
  source.paths[5] = board.SlavePath();
  test::ScopedDeviceSource installed(source);

  int32_t count = -7;
  Connection first(EnumBoard(1, &count));
  ASSERT_TRUE(IsConnection(first.get()));
  // The port is held exclusively, so a second open of the same board fails; the count is still
  // the index, and the connection made for the attempt is gone again (the sanitizers see a leak).
  EXPECT_EQ(EnumBoard(1, &count), kEnumOpenFailed);
  EXPECT_EQ(count, 1);
  // The first connection is untouched by the failed attempt.
  EXPECT_TRUE(test::ExchangeGetVersion(*first).has_value());
}

// The installed source lists exactly one board: it is counted, opened at index 0 and answers
// GET_VERSION with the given bytes.
void ExpectOneBoardCountedAndOpened(const std::array<uint8_t, 3>& versionBytes) {
  int32_t count = -7;
  EXPECT_EQ(EnumBoard(-1, &count), nullptr);
  EXPECT_EQ(count, 1);
  Connection connection(EnumBoard(0, &count));
  ASSERT_TRUE(IsConnection(connection.get()));
  EXPECT_EQ(count, 0);
  const auto version = test::ExchangeGetVersion(*connection);
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, versionBytes);
}

TEST(DiscoveryEndToEnd, VirtualBoardSourceFindsCountsAndOpens) {
  sim::VirtualBoard board({.versionBytes = {0x45, 0x01, 0x00}});
  ASSERT_TRUE(board.Start());
  sim::VirtualBoardSource source;
  source.Add(board);
  test::ScopedDeviceSource installed(source);

  ExpectOneBoardCountedAndOpened({0x45, 0x01, 0x00});
}

TEST(DiscoveryEndToEnd, SysfsSourceFindsABoardBehindTtyAcm) {
  sim::VirtualBoard board({.versionBytes = {0x67, 0x01, 0x00}});
  ASSERT_TRUE(board.Start());
  test::FakeSysfs tree;
  // Look-alikes first: another vendor's CDC device, and the board's IDs behind another driver.
  tree.AddAcmTty(0, "1-1", "0483", "5740", "OTHER");
  tree.AddUsbSerialTty(0, "1-2", "7f3e", "5a0c", "ftdi_sio");
  tree.AddPlainTty("tty1");
  tree.AddAcmTty(3, "1-3", "7f3e", "5a0c", "BOARD");
  std::filesystem::create_symlink(board.SlavePath(), tree.Dev() / "ttyACM3");
  SysfsDeviceSource source(tree.Sys().string(), tree.Dev().string());
  test::ScopedDeviceSource installed(source);

  ExpectOneBoardCountedAndOpened({0x67, 0x01, 0x00});
}

TEST(DiscoveryEndToEnd, ListedPseudoTerminalsFollowTheMachineBoardsAndOpen) {
  sim::VirtualBoard machineBoard({.versionBytes = {0x11, 0x01, 0x00}});
  sim::VirtualBoard listedBoard({.versionBytes = {0x22, 0x01, 0x00}});
  ASSERT_TRUE(machineBoard.Start());
  ASSERT_TRUE(listedBoard.Start());
  sim::VirtualBoardSource source;
  source.Add(machineBoard);
  test::ScopedDeviceSource installed(source);
  const std::string listed = ";" + listedBoard.SlavePath() + ";";
  test::ScopedEnvironment devices(kListedLocationsVariable, listed.c_str());

  int32_t count = -7;
  Connection second(EnumBoard(1, &count));
  ASSERT_TRUE(IsConnection(second.get()));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(test::ExchangeGetVersion(*second), (std::array<uint8_t, 3>{0x22, 0x01, 0x00}));
  second.reset();

  // Without the machine's boards the listed one is the only board.
  test::ScopedEnvironment scan(kScanMachineVariable, "0");
  ExpectOneBoardCountedAndOpened({0x22, 0x01, 0x00});
}

}  // namespace
}  // namespace zel
