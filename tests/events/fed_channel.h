// SPDX-License-Identifier: MIT
// A uevent channel fed in-process: the test queues messages in the kernel's format with the
// sender it chooses (or a loss of messages), and the Linux change source reads them as it reads
// the netlink socket.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "uevent_channel.h"

namespace zel::test {

// Lets a test play the kernel's side: messages and losses wait in a queue guarded by a mutex, and
// an eventfd counts them so that a poll wakes the reader. The channel handed to the change source
// only forwards to the shared feed, so a test can go on sending after it has given the channel
// away. The text builder at the end supplies well-formed tty messages.
class MessageFeed {
 public:
  MessageFeed() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}
  ~MessageFeed() { close(fd_); }
  MessageFeed(const MessageFeed&) = delete;
  MessageFeed& operator=(const MessageFeed&) = delete;

  static constexpr events::MessageSender kKernel{0, true, 0};

  void Send(const std::string& text, events::MessageSender sender = kKernel) {
    Queue({events::Receipt::Message, text, sender});
  }
  void Lose() { Queue({events::Receipt::Overflow, {}, {}}); }

  int Descriptor() const { return fd_; }
  events::Receipt Take(char* buffer, size_t capacity, size_t& length, events::MessageSender& sender) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return events::Receipt::Empty;
    // In semaphore mode a read takes one off the count, not the whole of it: after two sends and
    // one take the count is 1, so the descriptor stays readable for the second item.
    uint64_t one = 0;
    (void)!read(fd_, &one, sizeof one);
    const Item item = std::move(items_.front());
    items_.pop_front();
    if (item.receipt != events::Receipt::Message) return item.receipt;
    // The item is already off the queue, so an overlong message is lost whole, and buffer, length
    // and sender keep their old values.
    if (item.text.size() > capacity) return events::Receipt::Dropped;
    std::memcpy(buffer, item.text.data(), item.text.size());
    length = item.text.size();
    sender = item.sender;
    return events::Receipt::Message;
  }

 private:
  struct Item {
    events::Receipt receipt;
    std::string text;
    events::MessageSender sender;
  };
  void Queue(Item item) {
    // Item and count change under one lock, so a reader woken by the descriptor finds the item.
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
  }

  int fd_;
  std::mutex mutex_;
  std::deque<Item> items_;
};

class FedChannel final : public events::UeventChannel {
 public:
  explicit FedChannel(std::shared_ptr<MessageFeed> feed) : feed_(std::move(feed)) {}
  int Descriptor() const noexcept override { return feed_->Descriptor(); }
  events::Receipt Receive(char* buffer, size_t capacity, size_t& length,
                          events::MessageSender& sender) noexcept override {
    return feed_->Take(buffer, capacity, length, sender);
  }

 private:
  std::shared_ptr<MessageFeed> feed_;
};

// "ACTION@DEVPATH\0ACTION=..\0DEVPATH=..\0SUBSYSTEM=..\0" as the kernel sends for a tty.
inline std::string TtyMessage(const std::string& action, const std::string& name,
                              const std::string& subsystem = "tty") {
  // The path keeps its tty part whatever the subsystem; only the SUBSYSTEM entry follows that
  // argument.
  const std::string path = "/devices/pci0000:00/usb1/1-1/1-1:1.0/tty/" + name;
  std::string text = action + "@" + path;
  text += '\0';
  for (const std::string& entry : {"ACTION=" + action, "DEVPATH=" + path, "SUBSYSTEM=" + subsystem,
                                   "DEVNAME=" + name, std::string("SEQNUM=1")}) {
    text += entry;
    text += '\0';
  }
  return text;
}

}  // namespace zel::test
