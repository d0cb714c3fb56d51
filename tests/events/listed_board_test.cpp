// SPDX-License-Identifier: MIT
// A listed location through the public functions: a virtual board on a real pseudo-terminal,
// named by the link zelsim keeps, leaves when it is unplugged and arrives when it is plugged in
// again; a network location is present from the first events and never leaves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "control_channel.h"
#include "event_waiter.h"
#include "listed_locations.h"
#include "scoped_environment.h"
#include "virtual_board.h"
#include "zelport.hpp"
#include "zelport_events.h"

namespace zel {
namespace {

// Drives the library from outside with the machine scan set to 0, so the tests expect events for
// the listed locations alone. Each test sets the environment before it opens a monitor, then waits
// on the descriptor or asks for events directly. The helpers close the monitor and remove the
// temporary folder when a test ends, also when a failed assertion returns early.
struct MonitorCloser {
  void operator()(ZelEventMonitor* monitor) const { ZelEventsClose(monitor); }
};
using MonitorPointer = std::unique_ptr<ZelEventMonitor, MonitorCloser>;

// Empty when the 20 s bound passes or the monitor gives no event.
std::optional<ZelEvent> NextOf(ZelEventMonitor* monitor) {
  return test::WaitForEvent(ZelEventsDescriptor(monitor),
                            [monitor](ZelEvent& event) { return ZelEventsNext(monitor, &event) == 1; });
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp writes the final name over the six X's, so it needs a writable string; on failure
    // path_ stays empty, which the test checks first.
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-events-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    // With an error code, remove_all reports a failure instead of throwing, which would end the
    // program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(ListedBoardEvents, AVirtualBoardUnpluggedAndPluggedLeavesAndArrives) {
  TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string link = (folder.path() / "board").string();
  sim::VirtualBoard board;
  ASSERT_TRUE(board.Start());
  ASSERT_TRUE(sim::PointLinkAt(link, board.Location()));
  const std::string listed = link + ";socket://127.0.0.1:9";
  test::ScopedEnvironment devices(kListedLocationsVariable, listed.c_str());
  test::ScopedEnvironment scan(kScanMachineVariable, "0");

  // Filled beforehand, so that the empty string checked below shows that a successful open clears
  // it.
  char reason[128] = "x";
  // Declared last of the scoped objects and so destroyed first: the monitor closes while the board
  // and the folder still exist.
  MonitorPointer monitor(ZelEventsOpen(reason, sizeof reason));
  ASSERT_TRUE(monitor) << reason;
  EXPECT_STREQ(reason, "");
  // The first events: both listed boards, in the order listed.
  auto event = NextOf(monitor.get());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
  EXPECT_EQ(std::string(event->location), link);
  EXPECT_EQ(event->hasUsbIdentity, 0);
  EXPECT_EQ(event->interfaceNumber, -1);
  event = NextOf(monitor.get());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
  EXPECT_STREQ(event->location, "socket://127.0.0.1:9");

  // The second round shows that a location which left and came back is still watched.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(sim::RunControlCommand(board, "unplug", link), "ok");
    event = NextOf(monitor.get());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, ZEL_EVENT_LEFT) << round;
    EXPECT_EQ(std::string(event->location), link);

    // rfind from position 0 is a prefix test: the reply to plug carries more text after "ok ".
    EXPECT_EQ(sim::RunControlCommand(board, "plug", link).rfind("ok ", 0), 0u);
    event = NextOf(monitor.get());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED) << round;
    EXPECT_EQ(std::string(event->location), link);
  }
  ZelEvent none{};
  EXPECT_EQ(ZelEventsNext(monitor.get(), &none), 0);  // the network location never left
}

TEST(ListedBoardEvents, NullArgumentsAreRefusedWithoutHarm) {
  ZelEvent event{};
  // The result -1 sets a refused call apart from 0, which means that no event waits.
  EXPECT_EQ(ZelEventsNext(nullptr, &event), -1);
  EXPECT_EQ(ZelEventsDescriptor(nullptr), -1);
  ZelEventsClose(nullptr);
  test::ScopedEnvironment devices(kListedLocationsVariable, "socket://127.0.0.1:9");
  test::ScopedEnvironment scan(kScanMachineVariable, "0");
  MonitorPointer monitor(ZelEventsOpen(nullptr, 0));
  ASSERT_TRUE(monitor);
  EXPECT_EQ(ZelEventsNext(monitor.get(), nullptr), -1);
  EXPECT_EQ(ZelEventsVersion(), 0x100);
}

TEST(ListedBoardEvents, TheCppMonitorOwnsItsMonitorAndMoves) {
  test::ScopedEnvironment devices(kListedLocationsVariable, "socket://127.0.0.1:9");
  test::ScopedEnvironment scan(kScanMachineVariable, "0");
  zel::EventMonitor monitor = zel::EventMonitor::open();
  ASSERT_TRUE(monitor);
  const intptr_t descriptor = monitor.descriptor();
  // The arrival is already queued before any call to next; it goes with the move and is read from
  // the new owner below.
  EXPECT_TRUE(test::Readable(descriptor));
  zel::EventMonitor moved = std::move(monitor);
  EXPECT_FALSE(monitor);
  EXPECT_EQ(monitor.descriptor(), -1);
  EXPECT_FALSE(monitor.next());
  EXPECT_EQ(moved.descriptor(), descriptor);
  const std::optional<ZelEvent> event = moved.next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
  EXPECT_STREQ(event->location, "socket://127.0.0.1:9");
  EXPECT_FALSE(moved.next());
  // The second close must do nothing, and so must the destructor that runs after it.
  moved.close();
  moved.close();
  EXPECT_FALSE(moved);
}

}  // namespace
}  // namespace zel
