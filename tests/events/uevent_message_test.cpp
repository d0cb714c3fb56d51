// SPDX-License-Identifier: MIT
// Reading the kernel's uevent text, which comes from outside: what it gives, what it refuses,
// and which events start a walk.
#include "uevent_message.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::events {
namespace {

using namespace std::string_literals;

TEST(ParseUevent, ReadsTheHeaderAndTheKeysItNeeds) {
  const std::string message =
      "add@/devices/pci0000:00/usb1/1-1/1-1:1.0/tty/ttyACM0\0ACTION=add\0"
      "DEVPATH=/devices/pci0000:00/usb1/1-1/1-1:1.0/tty/ttyACM0\0SUBSYSTEM=tty\0MAJOR=166\0MINOR=0\0"
      "DEVNAME=ttyACM0\0SEQNUM=4242\0"s;
  const auto event = ParseUevent(message);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->action, "add");
  EXPECT_EQ(event->devpath, "/devices/pci0000:00/usb1/1-1/1-1:1.0/tty/ttyACM0");
  EXPECT_EQ(event->subsystem, "tty");
  EXPECT_TRUE(MayChangeBoards(*event));
}

TEST(ParseUevent, RefusesWhatNoKernelSends) {
  const std::string refused[] = {
      ""s,
      "add/devices/x\0SUBSYSTEM=tty\0"s,                  // no '@'
      "@/devices/x\0SUBSYSTEM=tty\0"s,                    // no action
      "add@\0SUBSYSTEM=tty\0"s,                           // no path
      "add@/devices/x\0ACTION=remove\0SUBSYSTEM=tty\0"s,  // the keys contradict the header
      "add@/devices/x\0DEVPATH=/devices/y\0SUBSYSTEM=tty\0"s,
      "add@/devices/x\0ACTION=add\0"s,  // no subsystem
      "libudev\0\xfe\xed\xca\xfe"s,     // udev's own format
      "add@/devices/x\0SUBSYSTEM=tty\0"s + std::string(kLongestUevent, 'k'),
  };
  for (const std::string& message : refused) EXPECT_FALSE(ParseUevent(message)) << message;
}

TEST(ParseUevent, ToleratesOddButHarmlessText) {
  // No trailing NUL, entries without '=', SUBSYSTEM last: read, never past the end.
  const std::string message = "remove@/d\0junk\0=\0SUBSYSTEM=tty"s;  // the views point into it
  const auto event = ParseUevent(message);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->subsystem, "tty");
  EXPECT_TRUE(MayChangeBoards(*event));
  const auto truncatedKey = ParseUevent("add@/d\0SUBSYSTEM"s);
  EXPECT_FALSE(truncatedKey);
}

TEST(MayChangeBoards, TtysAndUsbInterfacesOnly) {
  struct Case {
    const char* action;
    const char* subsystem;
    const char* devtype;
    bool relevant;
  };
  const Case cases[] = {
      {"add", "tty", "", true},
      {"remove", "tty", "", true},
      {"change", "tty", "", true},
      {"move", "tty", "", true},
      {"bind", "tty", "", false},
      {"add", "block", "disk", false},
      {"unbind", "usb", "usb_interface", true},
      {"bind", "usb", "usb_interface", true},
      {"remove", "usb", "usb_interface", true},
      {"add", "usb", "usb_device", false},
      {"add", "usb", "usb_interface", false},
      {"add", "ttyx", "", false},
  };
  for (const Case& c : cases) {
    const Uevent event{c.action, "/devices/x", c.subsystem, c.devtype};
    EXPECT_EQ(MayChangeBoards(event), c.relevant) << c.action << " " << c.subsystem << " " << c.devtype;
  }
}

}  // namespace
}  // namespace zel::events
