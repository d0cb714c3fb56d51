// SPDX-License-Identifier: MIT
// The queue's overflow rule and its descriptor, which is readable exactly while events wait.
#include "event_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "event_waiter.h"

namespace zel::events {
namespace {

QueuedEvent Arrived(int n) {
  QueuedEvent event;
  event.kind = ZEL_EVENT_ARRIVED;
  event.location = "/dev/ttyACM" + std::to_string(n);
  event.timeNs = static_cast<uint64_t>(n);
  return event;
}

// What the queue gives until it is empty, as "A<n>" per arrival and "O" per overflow.
std::vector<std::string> Drain(EventQueue& queue) {
  std::vector<std::string> taken;
  auto event = std::make_unique<ZelEvent>();
  while (queue.Pop(*event)) {
    if (event->kind == ZEL_EVENT_OVERFLOW) {
      EXPECT_STREQ(event->detail, "overflow: enumerate again");
      taken.push_back("O");
    } else {
      taken.push_back("A" + std::string(event->location).substr(11));
    }
  }
  return taken;
}

class EventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(ready_.Open(reason)) << reason;
  }
  ReadySignal ready_;
};

TEST_F(EventQueueTest, AFullQueueIsReplacedByOneOverflowAndLaterEventsFollowIt) {
  struct Case {
    const char* name;
    int pushes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"fits", 4, {"A0", "A1", "A2", "A3"}},
      {"one too many", 5, {"O", "A4"}},
      // The overflow still unread at the head stays the only one: what had followed it is
      // dropped, and the event that found the queue full queues behind it.
      {"full again behind the overflow", 9, {"O", "A7", "A8"}},
  };
  for (const Case& c : cases) {
    EventQueue queue(ready_, 4);
    for (int n = 0; n < c.pushes; ++n) queue.Push(Arrived(n));
    EXPECT_EQ(Drain(queue), c.expected) << c.name;
  }
}

TEST_F(EventQueueTest, AnOverflowOnceReadLetsTheNextOneQueue) {
  EventQueue queue(ready_, 2);
  queue.PushOverflow(1);
  queue.PushOverflow(2);  // the first is unread: still one
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"O"}));
  queue.Push(Arrived(1));
  queue.PushOverflow(3);
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"O"}));
}

TEST_F(EventQueueTest, DescriptorIsReadableExactlyWhileEventsWait) {
  EventQueue queue(ready_, 4);
  const intptr_t fd = ready_.Descriptor();
  EXPECT_FALSE(test::Readable(fd));
  queue.Push(Arrived(0));
  queue.Push(Arrived(1));
  EXPECT_TRUE(test::Readable(fd));
  auto event = std::make_unique<ZelEvent>();
  ASSERT_TRUE(queue.Pop(*event));
  EXPECT_TRUE(test::Readable(fd));
  ASSERT_TRUE(queue.Pop(*event));
  EXPECT_FALSE(test::Readable(fd));
  EXPECT_FALSE(queue.Pop(*event));
  queue.PushOverflow(5);
  EXPECT_TRUE(test::Readable(fd));
}

TEST(CopyOut, CutsTextsToTheirArraysAndTerminatesThem) {
  QueuedEvent from;
  from.kind = ZEL_EVENT_UNOPENABLE;
  from.location = std::string(ZEL_EVENTS_LOCATION_SIZE + 10, 'l');
  from.serialNumber = std::string(ZEL_EVENTS_TEXT_SIZE, 's');
  from.detail = "why";
  auto to = std::make_unique<ZelEvent>();
  std::memset(to.get(), 0x7F, sizeof *to);
  CopyOut(from, *to);
  EXPECT_EQ(std::string(to->location), std::string(ZEL_EVENTS_LOCATION_SIZE - 1, 'l'));
  EXPECT_EQ(std::string(to->serialNumber), std::string(ZEL_EVENTS_TEXT_SIZE - 1, 's'));
  EXPECT_STREQ(to->detail, "why");
  EXPECT_EQ(to->interfaceNumber, -1);
  EXPECT_EQ(to->hasUsbIdentity, 0);
}

}  // namespace
}  // namespace zel::events
