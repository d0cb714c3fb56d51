// SPDX-License-Identifier: MIT
// The device source that lists virtual boards for discovery.
#include <gtest/gtest.h>

#include "virtual_board.h"
#include "virtual_board_source.h"

namespace zel::sim {
namespace {

// Two started boards and two plain device records go into one source, which must list all four in
// the order added. Boards are numbered from 1 and shown as COM ports, and DevicePath turns such a
// number back into the path to open.
TEST(VirtualBoardSource, ListsBoardsAndRecordsInTheOrderAdded) {
  VirtualBoard first;
  VirtualBoard second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  VirtualBoardSource source;
  EXPECT_EQ(source.Add(first), 1u);
  DeviceRecord mouse{"USB\\VID_1111&PID_2222\\X", "HidUsb", "HIDClass", std::nullopt};
  source.AddRecord(mouse);
  source.AddRecord(DeviceRecord{"USB\\VID_7F3E&PID_5A0C\\OTHER", "usbser", "Ports", "Other (COM7)"},
                   "/dev/null");
  // Still 2: the records added in between take no number from the boards' count.
  EXPECT_EQ(source.Add(second), 2u);

  std::vector<DeviceRecord> devices;
  ASSERT_TRUE(source.ListDevices(devices));
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].instanceId, "USB\\VID_7F3E&PID_5A0C\\SIM0001");
  EXPECT_EQ(devices[0].service, "usbser");
  EXPECT_EQ(devices[0].setupClass, "Ports");
  EXPECT_EQ(devices[0].friendlyName, "Virtual board (COM1)");
  EXPECT_EQ(devices[1].instanceId, mouse.instanceId);
  EXPECT_FALSE(devices[1].friendlyName.has_value());
  EXPECT_EQ(devices[2].friendlyName, "Other (COM7)");
  EXPECT_EQ(devices[3].instanceId, "USB\\VID_7F3E&PID_5A0C\\SIM0002");
  EXPECT_EQ(devices[3].friendlyName, "Virtual board (COM2)");

  std::string path;
  ASSERT_TRUE(source.DevicePath(1, path));
  EXPECT_EQ(path, first.SlavePath());
  ASSERT_TRUE(source.DevicePath(2, path));
  EXPECT_EQ(path, second.SlavePath());
  // The 7 comes from the record's friendly name, "Other (COM7)".
  ASSERT_TRUE(source.DevicePath(7, path));
  EXPECT_EQ(path, "/dev/null");
  // Four devices are listed, yet 3 finds nothing: the lookup goes by port number, not by place in
  // the list.
  EXPECT_FALSE(source.DevicePath(3, path));
  EXPECT_FALSE(source.DevicePath(0, path));

  source.SetUnobtainable(true);
  EXPECT_FALSE(source.ListDevices(devices));
  // Clear also lifts the unobtainable state, and numbering restarts: the second board, 2 before,
  // is now 1.
  source.Clear();
  ASSERT_TRUE(source.ListDevices(devices));
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(source.Add(second), 1u);
}

}  // namespace
}  // namespace zel::sim
