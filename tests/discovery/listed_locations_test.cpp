// SPDX-License-Identifier: MIT
// Discovery with listed locations: the machine's boards first, then ZELPORT_DEVICES in order,
// ZELPORT_SCAN=0 leaving the machine out; both read at every discovery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enum_board.h"
#include "listed_devices.h"
#include "listed_locations.h"
#include "scoped_environment.h"

namespace zel {
namespace {

using test::ScopedEnvironment;

constexpr char kCom5[] = "/nonexistent-zel-discovery/COM5";

struct OrderCase {
  const char* what;
  const char* devices;  // ZELPORT_DEVICES, null: not set
  const char* scan;     // ZELPORT_SCAN, null: not set
  int32_t index;
  int32_t count;
  const char* location;  // null: no board at that index
};

// The machine lists boards on COM4, COM5 and COM6 among look-alikes.
TEST(ListedLocations, DiscoveryOrderTable) {
  const OrderCase cases[] = {
      {"nothing listed: the machine's boards", nullptr, nullptr, -1, 3, nullptr},
      {"nothing listed, second machine board", nullptr, nullptr, 1, 1, kCom5},
      {"listed after the machine's", "/dev/ttyACM3;COM7", nullptr, -1, 5, nullptr},
      {"machine boards keep their indexes", "/dev/ttyACM3;COM7", nullptr, 1, 1, kCom5},
      {"first listed", "/dev/ttyACM3;COM7", nullptr, 3, 3, "/dev/ttyACM3"},
      {"second listed", "/dev/ttyACM3;COM7", nullptr, 4, 4, "COM7"},
      {"past the listed", "/dev/ttyACM3;COM7", nullptr, 5, 5, nullptr},
      {"-2 counts everything", "/dev/ttyACM3;COM7", nullptr, -2, 5, nullptr},
      {"scan off: only the listed", "\\\\.\\COM12;/dev/pts/7", "0", -1, 2, nullptr},
      {"scan off: listed from index 0", "\\\\.\\COM12;/dev/pts/7", "0", 0, 0, "\\\\.\\COM12"},
      {"scan off: order kept", "\\\\.\\COM12;/dev/pts/7", "0", 1, 1, "/dev/pts/7"},
      {"scan off, nothing listed", nullptr, "0", -1, 0, nullptr},
      {"scan off, nothing listed, index 0", nullptr, "0", 0, 0, nullptr},
      {"scan 1 keeps the machine", "COM7", "1", -1, 4, nullptr},
      {"scan with blanks is still off", "COM7", " 0 ", -1, 1, nullptr},
      {"scan of another value keeps the machine", "COM7", "no", -1, 4, nullptr},
      {"empty entries are ignored", ";;COM7;;;COM8;", "0", -1, 2, nullptr},
      {"empty entries shift nothing", ";;COM7;;;COM8;", "0", 1, 1, "COM8"},
      {"blanks around entries are dropped", "  COM7 ; COM8  ", "0", 1, 1, "COM8"},
      {"only separators and blanks", " ; ;; ", "0", -1, 0, nullptr},
      {"network forms are listed as given", "socket://127.0.0.1:2000;rfc2217://[::1]:7", "0", 1, 1,
       "rfc2217://[::1]:7"},
  };
  test::ListedDevices source;
  source.devices = test::ThreeBoardsAmongOthers();
  test::ScopedDeviceSource installed(source);
  for (const OrderCase& c : cases) {
    ScopedEnvironment devices(kListedLocationsVariable, c.devices);
    ScopedEnvironment scan(kScanMachineVariable, c.scan);
    const BoardSearch search = FindBoard(c.index);
    EXPECT_EQ(search.count, c.count) << c.what;
    EXPECT_EQ(search.found, c.location != nullptr) << c.what;
    EXPECT_EQ(search.location, c.location != nullptr ? c.location : "") << c.what;
  }
}

TEST(ListedLocations, ScanOffDoesNotAskTheMachineAndAFailedListStillLeavesTheListed) {
  test::ListedDevices source;
  source.devices = {test::BoardRecord(4)};
  source.obtainable = false;
  test::ScopedDeviceSource installed(source);
  ScopedEnvironment devices(kListedLocationsVariable, "COM7;COM8");
  {
    // The machine's list is not even made, so its failure is not reported either.
    ScopedEnvironment scan(kScanMachineVariable, "0");
    testing::internal::CaptureStdout();
    EXPECT_EQ(FindBoard(-1).count, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  ScopedEnvironment scan(kScanMachineVariable, nullptr);
  testing::internal::CaptureStdout();
  const BoardSearch search = FindBoard(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No HDEVINFO available for USB\n");
  EXPECT_TRUE(search.found);
  EXPECT_EQ(search.location, "COM8");
}

TEST(ListedLocations, ReadAtEveryDiscovery) {
  test::ListedDevices source;
  test::ScopedDeviceSource installed(source);
  int32_t count = -7;
  {
    ScopedEnvironment devices(kListedLocationsVariable, "COM7");
    EXPECT_EQ(EnumBoard(-1, &count), nullptr);
    EXPECT_EQ(count, 1);
  }
  EXPECT_EQ(EnumBoard(-1, &count), nullptr);
  EXPECT_EQ(count, 0);
}

// A listed location that cannot be opened is a board whose port will not open, whatever is
// wrong with it; none of these may crash, hang or be cut to another name.
TEST(ListedLocations, LocationsThatCannotBeOpenedGiveAllBitsSet) {
  test::ListedDevices source;
  test::ScopedDeviceSource installed(source);
  ScopedEnvironment scan(kScanMachineVariable, "0");
  const std::string entries[] = {
      "/nonexistent-zel-discovery/ttyACM3", "COM250", std::string(5000, 'x'), "/dev/null\x01\x7f",
      "/" + std::string(4094, 'y'),  // 4095 characters: the longest name a connection takes
      "/" + std::string(4095, 'y'),  // one more: refused rather than cut
  };
  for (const std::string& entry : entries) {
    ScopedEnvironment devices(kListedLocationsVariable, entry.c_str());
    int32_t count = -7;
    EXPECT_EQ(EnumBoard(0, &count), kEnumOpenFailed) << entry.substr(0, 40);
    EXPECT_EQ(count, 0);
  }
}

TEST(ListedLocations, SplitKeepsEveryCharacterOfAnEntryButTheOuterBlanks) {
  EXPECT_TRUE(SplitLocations(nullptr).empty());
  EXPECT_TRUE(SplitLocations("").empty());
  EXPECT_EQ(SplitLocations("a b;\tc"), (std::vector<std::string>{"a b", "\tc"}));
  EXPECT_EQ(SplitLocations("x;"), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace zel
