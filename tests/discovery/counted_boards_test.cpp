// SPDX-License-Identifier: MIT
// ZELPORT_DISCOVERY=thread (set by CMake for this program alone: the library reads it once per
// process): a thread that counted finds board i in its own count, whatever changed since; a
// thread that never counted walks live.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "counted_boards.h"
#include "enum_board.h"
#include "listed_devices.h"
#include "scoped_environment.h"

namespace zel {
namespace {

bool ModeIsOn() {
  const char* mode = std::getenv(kDiscoveryModeVariable);
  return mode != nullptr && std::strcmp(mode, "thread") == 0;
}

// Runs `body` on a thread of its own, which has counted nothing yet.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread(body).join();
}

TEST(CountedBoards, AThreadOpensFromItsCountWhateverChangedSince) {
  if (!ModeIsOn()) GTEST_SKIP() << "needs ZELPORT_DISCOVERY=thread (the CMake test sets it)";
  OnFreshThread([] {
    test::ListedDevices machine;
    machine.devices = {test::BoardRecord(4)};
    machine.paths[4] = "/dev/board4";
    test::ScopedDeviceSource installed(machine);
    test::ScopedEnvironment listed("ZELPORT_DEVICES", "socket://a:1; socket://b:2");

    // Never counted: live, as without the variable.
    EXPECT_EQ(FindBoard(2).location, "socket://b:2");
    EXPECT_EQ(FindBoard(-1).count, 3);
    // A board plugged in before the machine's and a changed list move nothing this thread counted.
    machine.devices.insert(machine.devices.begin(), test::BoardRecord(3));
    test::ScopedEnvironment changed("ZELPORT_DEVICES", "socket://c:3");
    const struct {
      int32_t index;
      bool found;
      int32_t count;
      const char* location;
    } cases[] = {{0, true, 0, "/dev/board4"}, {1, true, 1, "socket://a:1"}, {2, true, 2, "socket://b:2"},
                 {3, false, 3, ""},           {-2, false, 3, ""},           {0x7FFFFFFF, false, 3, ""}};
    for (const auto& c : cases) {
      const BoardSearch search = FindBoard(c.index);
      EXPECT_EQ(search.found, c.found) << c.index;
      EXPECT_EQ(search.count, c.count) << c.index;
      EXPECT_EQ(search.location, c.location) << c.index;
    }
    // The next count takes the new state.
    EXPECT_EQ(FindBoard(-1).count, 3);
    EXPECT_EQ(FindBoard(2).location, "socket://c:3");
    // Another thread that never counted sees the machine as it is now.
    OnFreshThread([] { EXPECT_EQ(FindBoard(0).location, "/nonexistent-zel-discovery/COM3"); });
  });
}

TEST(CountedBoards, ThreadsKeepTheirOwnCounts) {
  if (!ModeIsOn()) GTEST_SKIP() << "needs ZELPORT_DISCOVERY=thread (the CMake test sets it)";
  test::ScopedEnvironment scan("ZELPORT_SCAN", "0");
  std::promise<void> firstCounted, secondCounted;
  std::string firstFound, secondFound;
  // Each thread counts with its own list in the environment; both then open board 0 afterwards,
  // each from its own count, whatever the environment holds by then.
  std::thread first([&] {
    setenv("ZELPORT_DEVICES", "/dev/first", 1);
    EXPECT_EQ(FindBoard(-1).count, 1);
    firstCounted.set_value();
    secondCounted.get_future().wait();
    firstFound = FindBoard(0).location;
  });
  std::thread second([&] {
    firstCounted.get_future().wait();
    setenv("ZELPORT_DEVICES", "/dev/second; /dev/other", 1);
    EXPECT_EQ(FindBoard(-1).count, 2);
    secondCounted.set_value();
    secondFound = FindBoard(0).location;
  });
  first.join();
  second.join();
  unsetenv("ZELPORT_DEVICES");
  EXPECT_EQ(firstFound, "/dev/first");
  EXPECT_EQ(secondFound, "/dev/second");
}

TEST(CountedBoards, OnlyThreadTurnsItOn) {
  const struct {
    const char* value;
    bool perThread;
  } cases[] = {{nullptr, false},  {"", false},        {"process", false},
               {"Thread", false}, {"thread ", false}, {"thread", true}};
  for (const auto& c : cases)
    EXPECT_EQ(CountsPerThreadFor(c.value), c.perThread) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace zel
