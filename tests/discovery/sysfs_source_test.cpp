// SPDX-License-Identifier: MIT
#include "sysfs_source_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board_rules.h"
#include "fake_sysfs.h"
#include "listed_devices.h"

namespace zel {
namespace {

// Builds a source on the tree's two roots and returns what it lists. The vector goes in holding a
// board on port 99, so a source that appended instead of replacing would show one record too many
// in the tests that check the size or the whole list. A failed listing is only EXPECTed, since
// ASSERT cannot be used in a function that returns a value.
std::vector<DeviceRecord> List(const test::FakeSysfs& tree) {
  SysfsDeviceSource source(tree.Sys().string(), tree.Dev().string());
  std::vector<DeviceRecord> devices{test::BoardRecord(99)};  // stale content must go
  EXPECT_TRUE(source.ListDevices(devices));
  return devices;
}

TEST(SysfsDeviceSource, DescribesUsbTtysAndSkipsOthers) {
  test::FakeSysfs tree;
  tree.AddAcmTty(0, "1-1", "7f3e", "5a0c", "ABC123");
  tree.AddAcmTty(1, "1-2", "0483", "5740", "XYZ");
  tree.AddUsbSerialTty(0, "1-3", "7f3e", "5a0c", "ftdi_sio");
  tree.AddPlainTty("tty0");
  tree.AddPlainTty("console");
  tree.AddPlatformTty("ttyS0");

  // Behind cdc_acm the service reads "usbser" and the name carries COMn; another driver keeps its
  // own name and the tty's. The serial S1-3 comes from AddUsbSerialTty, which puts "S" before the
  // bus port. The comparison covers the four text fields only, so interfaceNumber has a test of
  // its own.
  const std::vector<DeviceRecord> expected = {
      {"USB\\VID_7F3E&PID_5A0C\\ABC123", "usbser", "Ports", "USB Serial Device (COM0)"},
      {"USB\\VID_0483&PID_5740\\XYZ", "usbser", "Ports", "USB Serial Device (COM1)"},
      {"USB\\VID_7F3E&PID_5A0C\\S1-3", "ftdi_sio", "Ports", "USB Serial Device (ttyUSB0)"},
  };
  EXPECT_EQ(List(tree), expected);
}

TEST(SysfsDeviceSource, ReadsTheInterfaceNumberOfTheTtysInterface) {
  test::FakeSysfs tree;
  tree.AddAcmTty(0, "1-1", "7f3e", "5a0c", "A");
  tree.AddUsbSerialTty(0, "1-2", "7f3e", "5a0c", "ftdi_sio");
  // Replaces the "00" that AddUsbDevice wrote. The attribute is hexadecimal: "0a" must give 10,
  // where a decimal reading would stop at the 0.
  test::FakeSysfs::Write(tree.Sys() / "devices/pci0000:00/usb1/1-1/1-1:1.0/bInterfaceNumber", "0a\n");
  tree.AddPlatformTty("ttyS0");
  const std::vector<DeviceRecord> devices = List(tree);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].interfaceNumber, 10);  // ttyACM0: its device is the interface itself
  EXPECT_EQ(devices[1].interfaceNumber, 0);   // ttyUSB0: a port below the interface
}

TEST(SysfsDeviceSource, ListsInAscendingTtyNumber) {
  test::FakeSysfs tree;
  // Created out of order, and with two-digit numbers because sorting by name would put ttyACM10
  // and ttyACM11 before ttyACM2.
  for (unsigned number : {10u, 2u, 0u, 11u, 1u}) {
    // Each tty gets a bus port of its own, hence its own USB device directory; number 0 sits on
    // port 1-1.
    const std::string port = std::to_string(number + 1);
    const std::string serial = std::to_string(number);
    tree.AddAcmTty(number, "1-" + port, "7f3e", "5a0c", "N" + serial);
  }
  std::vector<std::string> names;
  for (const DeviceRecord& device : List(tree)) names.push_back(device.friendlyName.value_or("?"));
  EXPECT_EQ(names, (std::vector<std::string>{"USB Serial Device (COM0)", "USB Serial Device (COM1)",
                                             "USB Serial Device (COM2)", "USB Serial Device (COM10)",
                                             "USB Serial Device (COM11)"}));
}

TEST(SysfsDeviceSource, DeviceWithoutSerialIsNamedByItsBusPort) {
  test::FakeSysfs tree;
  // With nullopt no serial file is written, so the last part of the ID has to come from the
  // device's directory name, 1-4.2.
  tree.AddAcmTty(3, "1-4.2", "7f3e", "5a0c", std::nullopt);
  const std::vector<DeviceRecord> devices = List(tree);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].instanceId, "USB\\VID_7F3E&PID_5A0C\\1-4.2");
}

TEST(SysfsDeviceSource, UnreadableFactsStayUnreadable) {
  test::FakeSysfs tree;
  tree.AddAcmTty(0, "1-1", "7f3e", "5a0c", "A");
  tree.AddAcmTty(1, "1-2", "7f3e", "5a0c", "B");
  const auto usb = tree.Sys() / "devices" / "pci0000:00" / "usb1";
  // Removes only the link, not the driver directory it leads to, which the second device shares
  // and still needs for its "usbser" below.
  std::filesystem::remove(usb / "1-1" / "1-1:1.0" / "driver");  // an unbound interface
  test::FakeSysfs::Write(usb / "1-2" / "idProduct", "");        // an empty ID attribute

  const std::vector<DeviceRecord> devices = List(tree);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].instanceId, "USB\\VID_7F3E&PID_5A0C\\A");
  EXPECT_FALSE(devices[0].service.has_value());
  // The vendor is still readable, but half an ID is not reported: the whole instanceId stays unset
  // while the record remains in the list.
  EXPECT_FALSE(devices[1].instanceId.has_value());
  EXPECT_EQ(devices[1].service, "usbser");
}

// A serial number is the device's own text: separators in it must not add or split the tokens
// that recognise a board.
TEST(SysfsDeviceSource, SerialNumbersCannotForgeOrHideBoardTokens) {
  struct Case {
    const char* what;
    const char* vendor;
    const char* product;
    const char* serial;
    const char* instanceId;
    bool board;
  };
  // In the first case both '&' of the serial become '_', so the forged vendor and product stay
  // inside one piece of text and only 0483 and 5740 count as tokens. The last two cases check the
  // reverse: a real board stays one whatever its serial says.
  const Case cases[] = {
      {"foreign device posing as a board", "0483", "5740", "&VID_7F3E&PID_5A0C",
       "USB\\VID_0483&PID_5740\\_VID_7F3E_PID_5A0C", false},
      {"foreign device, tokens behind every separator", "0483", "5740", "\\VID_7F3E#PID_5A0C",
       "USB\\VID_0483&PID_5740\\_VID_7F3E_PID_5A0C", false},
      {"board whose serial names another product", "7f3e", "5a0c", "X&PID_0001",
       "USB\\VID_7F3E&PID_5A0C\\X_PID_0001", true},
      {"board whose serial names another vendor", "7f3e", "5a0c", "#VID_0000\\",
       "USB\\VID_7F3E&PID_5A0C\\_VID_0000_", true},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, since all of them use ttyACM4 on bus port 1-1 and creating the
    // same links twice would throw.
    test::FakeSysfs tree;
    tree.AddAcmTty(4, "1-1", c.vendor, c.product, c.serial);
    const std::vector<DeviceRecord> devices = List(tree);
    ASSERT_EQ(devices.size(), 1u) << c.what;
    EXPECT_EQ(devices[0].instanceId, c.instanceId) << c.what;
    EXPECT_EQ(BoardPortNumber(devices[0]).has_value(), c.board) << c.what;
  }
}

TEST(SysfsDeviceSource, NoListWithoutReadableTtyClass) {
  test::FakeSysfs tree;
  std::vector<DeviceRecord> devices;
  SysfsDeviceSource missing((tree.Sys() / "nowhere").string(), tree.Dev().string());
  EXPECT_FALSE(missing.ListDevices(devices));

  // The class entry is now a regular file, so the path exists but cannot be walked as a directory.
  std::filesystem::remove_all(tree.Sys() / "class" / "tty");
  test::FakeSysfs::Write(tree.Sys() / "class" / "tty", "not a directory");
  SysfsDeviceSource notADirectory(tree.Sys().string(), tree.Dev().string());
  EXPECT_FALSE(notADirectory.ListDevices(devices));

  // An empty tty class is a list without devices, not a missing list.
  std::filesystem::remove(tree.Sys() / "class" / "tty");
  std::filesystem::create_directory(tree.Sys() / "class" / "tty");
  SysfsDeviceSource empty(tree.Sys().string(), tree.Dev().string());
  EXPECT_TRUE(empty.ListDevices(devices));
  EXPECT_TRUE(devices.empty());
}

TEST(SysfsDeviceSource, PortNumberNamesTtyAcmUnderDevRoot) {
  std::string path;
  SysfsDeviceSource source("/sys", "/dev");
  ASSERT_TRUE(source.DevicePath(7, path));
  EXPECT_EQ(path, "/dev/ttyACM7");
  // 300 does not fit in 8 bits; cut to them it would name ttyACM44.
  ASSERT_TRUE(source.DevicePath(300, path));
  EXPECT_EQ(path, "/dev/ttyACM300");
  // A root that already ends in a slash must not produce a double one.
  SysfsDeviceSource elsewhere("/sys", "/tmp/fake/dev/");
  ASSERT_TRUE(elsewhere.DevicePath(0, path));
  EXPECT_EQ(path, "/tmp/fake/dev/ttyACM0");
}

}  // namespace
}  // namespace zel
