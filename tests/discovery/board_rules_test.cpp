// SPDX-License-Identifier: MIT
#include "board_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "listed_devices.h"

namespace zel {
namespace {

struct IdCase {
  const char* instanceId;
  bool passes;
};

TEST(BoardRules, InstanceIdTokens) {
  const std::string longVendor = "VID_7F3E" + std::string(200, '0');
  const IdCase cases[] = {
      {"USB\\VID_7F3E&PID_5A0C\\0001", true},
      {"USB\\PID_5A0C&VID_7F3E\\0001", true},       // token order does not matter
      {"USB\\\\##VID_7F3E&&&PID_5A0C#\\", true},    // runs of separators count as one
      {"VID_7F3E&PID_5A0C", true},                  // no enumerator, no instance text
      {"USB\\VID_1234&PID_5A0C\\VID_7F3E", true},   // a later token replaces the earlier
      {"USB\\VID_7F3E&PID_5A0C\\VID_1234", false},  // ... in both directions
      {"USB\\VID_7F3E&PID_5A0C&MI_00\\6&1A2B&0&0000", true},
      {"USB\\vid_7f3e&pid_5a0c\\0001", false},   // case-sensitive
      {"USB\\VID_7F3E0&PID_5A0C\\0001", false},  // tokens compare whole
      {"USB\\VID_7F3&PID_5A0C\\0001", false},
      {"USB\\VID_7F3E\\0001", false},            // no PID_ token
      {"USB\\PID_5A0C\\0001", false},            // no VID_ token
      {"USB\\XVID_7F3E&PID_5A0C\\0001", false},  // the prefix must open the token
      {"USB/VID_7F3E&PID_5A0C", false},          // '/' separates nothing
      {"", false},
      {"\\#&", false},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(HasBoardIdTokens(c.instanceId), c.passes) << c.instanceId;
  }
  // A token of 200 characters or more never matches, and still replaces an earlier good one.
  EXPECT_FALSE(HasBoardIdTokens("USB\\" + longVendor + "&PID_5A0C\\1"));
  EXPECT_FALSE(HasBoardIdTokens("USB\\VID_7F3E&PID_5A0C\\" + longVendor));
}

TEST(BoardRules, ServiceAndClassCompareExactly) {
  EXPECT_TRUE(HasBoardDriver("usbser", "Ports"));
  for (const char* service : {"usbser2", "usb", "USBSER", "usbser ", ""}) {
    EXPECT_FALSE(HasBoardDriver(service, "Ports")) << service;
  }
  for (const char* setupClass : {"ports", "Ports2", "Port", "PORTS", ""}) {
    EXPECT_FALSE(HasBoardDriver("usbser", setupClass)) << setupClass;
  }
  // A NUL inside the text belongs to it; it does not end it.
  EXPECT_FALSE(HasBoardDriver(std::string("usbser\0x", 8), "Ports"));
}

struct NameCase {
  const char* friendlyName;
  std::optional<uint64_t> port;
};

TEST(BoardRules, PortNumberInFriendlyName) {
  const NameCase cases[] = {
      {"USB Serial Device (COM12)", 12},
      {"Board (COM7)", 7},
      {"x(COM0)", 0},
      {"Board (COM 7)", 7},  // white space before the digits is accepted
      {"Board (COM\t\n 9)", 9},
      {"Board (COM+7)", 7},  // and so is a sign
      {"Board (COM007)", 7},
      {"Board (COM12x)", 12},   // reading stops at the first non-digit
      {"Board (COM300)", 300},  // kept whole: not cut to 8 bits (300 would become 44)
      {"Board (COM4294967296)", 4294967296u},
      {"Board (COM-5)", ~uint64_t{0} - 4},  // the unsigned conversion wraps a negative number
      {"Board (COM99999999999999999999999)", ~uint64_t{0}},  // and saturates on overflow
      {"(COM7)", std::nullopt},                              // "(COM" at position 0
      {"(COM7) and (COM8)", std::nullopt},                   // only the first "(COM" counts
      {"Board (COM) (COM8)", std::nullopt},
      {"Board (COM)", std::nullopt},
      {"Board (COM x)", std::nullopt},
      {"Board (COM- 5)", std::nullopt},
      {"Board (COM", std::nullopt},
      {"Board COM7", std::nullopt},
      {"Board (com7)", std::nullopt},
      {"", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(PortNumberInFriendlyName(c.friendlyName), c.port) << c.friendlyName;
  }
}

TEST(BoardRules, BoardPortNumberNeedsAllFourProperties) {
  const DeviceRecord board = test::BoardRecord(7);
  EXPECT_EQ(BoardPortNumber(board), 7u);

  struct Variant {
    const char* what;
    DeviceRecord device;
    std::optional<uint32_t> port;
  };
  auto with = [&board](auto change) {
    DeviceRecord device = board;
    change(device);
    return device;
  };
  const Variant variants[] = {
      {"unreadable ID", with([](DeviceRecord& d) { d.instanceId.reset(); }), std::nullopt},
      {"unreadable service", with([](DeviceRecord& d) { d.service.reset(); }), std::nullopt},
      {"unreadable class", with([](DeviceRecord& d) { d.setupClass.reset(); }), std::nullopt},
      {"unreadable name", with([](DeviceRecord& d) { d.friendlyName.reset(); }), std::nullopt},
      {"other vendor", with([](DeviceRecord& d) { d.instanceId = "USB\\VID_1234&PID_5A0C\\1"; }),
       std::nullopt},
      {"other service", with([](DeviceRecord& d) { d.service = "ftdibus"; }), std::nullopt},
      {"other class", with([](DeviceRecord& d) { d.setupClass = "Modem"; }), std::nullopt},
      {"no port", with([](DeviceRecord& d) { d.friendlyName = "Board"; }), std::nullopt},
      {"COM300", with([](DeviceRecord& d) { d.friendlyName = "Board (COM300)"; }), 300u},
      {"largest 32-bit port", with([](DeviceRecord& d) { d.friendlyName = "B (COM4294967295)"; }),
       4294967295u},
      {"beyond 32 bits", with([](DeviceRecord& d) { d.friendlyName = "B (COM4294967296)"; }), std::nullopt},
      {"negative", with([](DeviceRecord& d) { d.friendlyName = "Board (COM-5)"; }), std::nullopt},
  };
  for (const Variant& v : variants) {
    EXPECT_EQ(BoardPortNumber(v.device), v.port) << v.what;
  }
}

TEST(BoardRules, ComDevicePathKeepsTheWholeNumber) {
  EXPECT_EQ(ComDevicePath(7), "\\\\.\\COM7");
  EXPECT_EQ(ComDevicePath(7).size(), 8u);
  EXPECT_EQ(ComDevicePath(99), "\\\\.\\COM99");
  EXPECT_EQ(ComDevicePath(300), "\\\\.\\COM300");
}

}  // namespace
}  // namespace zel
