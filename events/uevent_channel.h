// SPDX-License-Identifier: MIT
// Where the Linux change source reads kernel device events: the kernel's uevent netlink group,
// or, in tests, messages fed in-process in the same format with a sender of the test's choosing.
// The source itself decides whom to believe (FromKernel) and what the text means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zel::events {

struct MessageSender {
  uint32_t portId = 0;  // the netlink port of the sender; 0 is the kernel
  bool hasUid = false;  // credentials came with the message
  uint32_t uid = 0;
};

enum class Receipt {
  Message,   // one message in the buffer
  Dropped,   // a message too long for the buffer, thrown away
  Overflow,  // the channel lost messages (the socket's buffer ran over)
  Empty,     // nothing more to read now
  Failed,    // the channel is broken; stop reading it
};

class UeventChannel {
 public:
  virtual ~UeventChannel() = default;
  // Readable (poll) while a message or a loss waits.
  virtual int Descriptor() const noexcept = 0;
  // Reads one message without blocking.
  virtual Receipt Receive(char* buffer, size_t capacity, size_t& length, MessageSender& sender) noexcept = 0;
};

// Only the kernel's own messages count: sent from port 0 with the credentials of uid 0, as udev
// believes them. Anything else on the group (a process may send there) is ignored.
inline bool FromKernel(const MessageSender& sender) {
  return sender.portId == 0 && sender.hasUid && sender.uid == 0;
}

// The kernel's uevent group (NETLINK_KOBJECT_UEVENT, group 1); null with the reason when the
// socket cannot be made or bound (a sandbox without netlink, say).
std::unique_ptr<UeventChannel> OpenKernelUeventChannel(std::string& reason);

}  // namespace zel::events
