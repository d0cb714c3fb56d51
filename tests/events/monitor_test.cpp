// SPDX-License-Identifier: MIT
// The monitor over a fake sysfs tree (discovery's own walk through the sysfs source) with kernel
// messages fed in-process: the first events, arrivals and departures, who is believed, ports
// that open late or never, and bursts that overflow the queue.
#include "monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "event_waiter.h"
#include "fake_sysfs.h"
#include "fed_channel.h"
#include "linux_change_source.h"
#include "listed_devices.h"
#include "sysfs_source_linux.h"

namespace zel::events {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() : source_(tree_.Sys().string(), tree_.Dev().string()), installed_(source_) {}

  // A board's tty in the tree and its node in the tree's /dev (a plain file opens like a port).
  void AddBoard(unsigned number, const std::string& serial) {
    tree_.AddAcmTty(number, "1-" + std::to_string(number + 1), "7f3e", "5a0c", serial);
    std::ofstream(Node(number)).put('\0');
  }
  void RemoveBoard(unsigned number) {
    tree_.RemoveTty("ttyACM" + std::to_string(number));
    std::filesystem::remove(Node(number));
  }
  std::string Node(unsigned number) const {
    return (tree_.Dev() / ("ttyACM" + std::to_string(number))).string();
  }

  void Open(MonitorSettings settings = {}) {
    std::string reason;
    auto source = OpenLinuxChangeSource(std::make_unique<test::FedChannel>(feed_), reason);
    ASSERT_TRUE(source) << reason;
    monitor_ = Monitor::Start(std::move(source), std::move(settings), reason);
    ASSERT_TRUE(monitor_) << reason;
  }

  std::optional<ZelEvent> Next() {
    return test::WaitForEvent(monitor_->Descriptor(), [this](ZelEvent& e) { return monitor_->Next(e); });
  }
  // Whether the queue holds nothing now (the first events are queued before Start returns).
  bool NothingQueued() {
    auto event = std::make_unique<ZelEvent>();
    return !monitor_->Next(*event);
  }

  test::FakeSysfs tree_;
  SysfsDeviceSource source_;
  test::ScopedDeviceSource installed_;
  std::shared_ptr<test::MessageFeed> feed_ = std::make_shared<test::MessageFeed>();
  std::unique_ptr<Monitor> monitor_;
};

TEST_F(MonitorTest, FirstEventsAreTheBoardsPresentWithTheirUsbIdentity) {
  AddBoard(0, "ABC123");
  tree_.AddAcmTty(1, "1-9", "0483", "5740", "OTHER");  // another maker's CDC port
  tree_.AddPlatformTty("ttyS0");
  tree_.AddPlainTty("tty1");
  Open();
  const auto event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
  EXPECT_EQ(std::string(event->location), Node(0));
  EXPECT_EQ(event->hasUsbIdentity, 1);
  EXPECT_EQ(event->vendorId, 0x7F3E);
  EXPECT_EQ(event->productId, 0x5A0C);
  EXPECT_STREQ(event->serialNumber, "ABC123");
  EXPECT_EQ(event->interfaceNumber, 0);
  EXPECT_STREQ(event->detail, "");
  EXPECT_GT(event->timeNs, 0u);
  EXPECT_TRUE(NothingQueued());
}

TEST_F(MonitorTest, BoardsArriveAndLeaveWithTheKernelsMessages) {
  Open();
  EXPECT_TRUE(NothingQueued());
  AddBoard(2, "S2");
  feed_->Send(test::TtyMessage("add", "ttyACM2"));
  auto event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
  EXPECT_EQ(std::string(event->location), Node(2));
  const uint64_t arrivedAt = event->timeNs;

  RemoveBoard(2);
  feed_->Send(test::TtyMessage("remove", "ttyACM2"));
  event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_LEFT);
  EXPECT_EQ(std::string(event->location), Node(2));
  EXPECT_STREQ(event->serialNumber, "S2");  // a departure names what arrived
  EXPECT_GE(event->timeNs, arrivedAt);
}

TEST_F(MonitorTest, MessagesNotFromTheKernelAndOtherSubsystemsStartNoWalk) {
  Open();
  AddBoard(0, "S0");
  const events::MessageSender strangers[] = {{4242, true, 0}, {0, true, 1000}, {0, false, 0}};
  for (const events::MessageSender& sender : strangers)
    feed_->Send(test::TtyMessage("add", "ttyACM0"), sender);
  feed_->Send(test::TtyMessage("add", "sda", "block"));
  feed_->Send("add@/devices/x\0ACTION=remove\0SUBSYSTEM=tty\0"s);  // malformed
  // Nothing may come of those; the wait is a bound on the failure, not a timing.
  EXPECT_FALSE(test::WaitForEvent(
      monitor_->Descriptor(), [this](ZelEvent& e) { return monitor_->Next(e); }, 300));
  feed_->Send(test::TtyMessage("change", "ttyACM0"));
  const auto event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
}

TEST_F(MonitorTest, APortThatOpensWithinTheBoundArrivesOnce) {
  auto tries = std::make_shared<std::atomic<int>>(0);
  MonitorSettings settings;
  settings.probe = [tries](const std::string&) -> std::optional<std::string> {
    if (++*tries < 3) return "Permission denied";
    return std::nullopt;
  };
  Open(settings);
  AddBoard(0, "S0");
  feed_->Send(test::TtyMessage("add", "ttyACM0"));
  const auto event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
  EXPECT_EQ(tries->load(), 3);
  EXPECT_TRUE(NothingQueued());
}

TEST_F(MonitorTest, APortThatDoesNotOpenIsUnopenableThenArrivesWhenItsNodeChanges) {
  auto opens = std::make_shared<std::atomic<bool>>(false);
  MonitorSettings settings;
  settings.openableWithin = 200ms;
  settings.probe = [opens](const std::string&) -> std::optional<std::string> {
    if (*opens) return std::nullopt;
    return "Permission denied";
  };
  Open(settings);
  AddBoard(1, "S1");
  feed_->Send(test::TtyMessage("add", "ttyACM1"));
  auto event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_UNOPENABLE);
  EXPECT_EQ(std::string(event->detail),
            Node(1) + " did not become openable within 200 ms: Permission denied");
  EXPECT_STREQ(event->serialNumber, "S1");

  // udev setting the node's mode is what makes it open; the change of the node wakes the monitor.
  *opens = true;
  ASSERT_EQ(chmod(Node(1).c_str(), 0660), 0);
  event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
  EXPECT_EQ(std::string(event->location), Node(1));
}

TEST_F(MonitorTest, ABurstLargerThanTheQueueLeavesOneOverflowAndWhatFollowedIt) {
  constexpr unsigned kBoards = kQueueCapacity + 44;
  for (unsigned n = 0; n < kBoards; ++n) AddBoard(n, "S" + std::to_string(n));
  Open();
  auto event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_OVERFLOW);
  EXPECT_STREQ(event->detail, "overflow: enumerate again");
  std::vector<std::string> after;
  while (monitor_->Next(*event)) after.emplace_back(event->location);
  ASSERT_EQ(after.size(), 44u);
  EXPECT_EQ(after.front(), Node(kQueueCapacity));
  EXPECT_EQ(after.back(), Node(kBoards - 1));
}

TEST_F(MonitorTest, MessagesTheKernelLostAreAnOverflowAndAWalk) {
  Open();
  AddBoard(0, "S0");
  feed_->Lose();
  auto event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_OVERFLOW);
  event = Next();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);  // the walk after the loss found what was missed
}

}  // namespace
}  // namespace zel::events
