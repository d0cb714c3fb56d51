// SPDX-License-Identifier: MIT
#include "enum_board.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "listed_devices.h"

namespace zel {
namespace {

using test::BoardRecord;
using test::LookAlikes;
using test::ThreeBoardsAmongOthers;

struct CountCase {
  const char* what;
  std::vector<DeviceRecord> devices;
  int32_t index;
  int32_t count;
};

TEST(EnumBoard, CountsBoardsWithoutOpening) {
  const CountCase cases[] = {
      {"no device, counting", {}, -1, 0},
      {"no device, index 0", {}, 0, 0},
      {"only look-alikes", LookAlikes(), -1, 0},
      {"only look-alikes, index 0", LookAlikes(), 0, 0},
      {"three boards, counting", ThreeBoardsAmongOthers(), -1, 3},
      {"three boards, index past the end", ThreeBoardsAmongOthers(), 3, 3},
      {"three boards, index -2 is no request to count", ThreeBoardsAmongOthers(), -2, 3},
      {"three boards, large index", ThreeBoardsAmongOthers(), 0x7FFFFFFF, 3},
  };
  for (const CountCase& c : cases) {
    test::ListedDevices source;
    source.devices = c.devices;
    test::ScopedDeviceSource installed(source);
    int32_t count = -7;
    EXPECT_EQ(EnumBoard(c.index, &count), nullptr) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
  }
}

TEST(EnumBoard, PortNumbersAreNotCutTo8Bits) {
  test::ListedDevices source;
  source.devices = {BoardRecord(300), BoardRecord(44)};
  test::ScopedDeviceSource installed(source);

  // Where 300 has a name it is asked for as 300, never as 300 mod 256 = 44.
  source.highestNamedPort = 1000;
  int32_t count = 0;
  EXPECT_EQ(EnumBoard(-1, &count), nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(source.pathsAsked, (std::vector<uint32_t>{300, 44}));

  // Where it has none, the device is not a board: the board on COM44 is the first.
  source.highestNamedPort = 255;
  source.pathsAsked.clear();
  EXPECT_EQ(EnumBoard(0, &count), kEnumOpenFailed);  // COM44's path does not exist
  EXPECT_EQ(count, 0);
  EXPECT_EQ(source.pathsAsked, (std::vector<uint32_t>{300, 44}));

  // "-5" reads as a number beyond every port, so it is skipped before any path is asked.
  source.devices = {BoardRecord(7)};
  source.devices[0].friendlyName = "Board (COM-5)";
  source.pathsAsked.clear();
  EXPECT_EQ(EnumBoard(-1, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(source.pathsAsked.empty());
}

TEST(EnumBoard, PortThatWillNotOpenGivesAllBitsSetAndTheIndexAsCount) {
  test::ListedDevices source;
  source.devices = ThreeBoardsAmongOthers();  // every path names a device that does not exist
  test::ScopedDeviceSource installed(source);
  for (int32_t index : {0, 1, 2}) {
    int32_t count = -7;
    EXPECT_EQ(EnumBoard(index, &count), kEnumOpenFailed) << index;
    EXPECT_EQ(count, index);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(kEnumOpenFailed), ~uintptr_t{0});
}

TEST(EnumBoard, NoDeviceListPrintsOneLinePerCall) {
  test::ListedDevices source;
  source.devices = {BoardRecord(4)};
  source.obtainable = false;
  test::ScopedDeviceSource installed(source);
  for (int32_t index : {-1, 0}) {
    int32_t count = -7;
    testing::internal::CaptureStdout();
    NFSSER* result = EnumBoard(index, &count);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No HDEVINFO available for USB\n");
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(count, 0);
  }
  // A list that can be made prints nothing.
  source.obtainable = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(EnumBoard(-1, nullptr), nullptr);  // a null count is left alone, not written
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A source that runs out of memory halfway, as a platform list may.
class ExhaustedSource final : public DeviceSource {
 public:
  bool failInList = true;
  bool ListDevices(std::vector<DeviceRecord>& out) override {
    if (failInList) throw std::bad_alloc();
    out = ThreeBoardsAmongOthers();
    return true;
  }
  bool DevicePath(uint32_t, std::string&) override { throw std::bad_alloc(); }
};

TEST(EnumBoard, RunningOutOfMemoryEndsTheWalkQuietlyWithNoBoard) {
  ExhaustedSource source;
  test::ScopedDeviceSource installed(source);
  for (bool failInList : {true, false}) {
    source.failInList = failInList;
    int32_t count = -7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(EnumBoard(0, &count), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(count, 0);
  }
}

TEST(DeviceSourceSeam, InstalledSourceReplacesThePlatformsUntilRemoved) {
  DeviceSource& platform = PlatformDeviceSource();
  EXPECT_EQ(&CurrentDeviceSource(), &platform);
  test::ListedDevices source;
  SetDeviceSource(&source);
  EXPECT_EQ(&CurrentDeviceSource(), &source);
  SetDeviceSource(nullptr);
  EXPECT_EQ(&CurrentDeviceSource(), &platform);
}

}  // namespace
}  // namespace zel
