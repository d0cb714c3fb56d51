// SPDX-License-Identifier: MIT
// The kernel's uevent group read directly from a netlink socket (no udev library): the same
// messages udev itself receives, before any rule has run.
#include <errno.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

#include "uevent_channel.h"

namespace zel::events {
namespace {

constexpr uint32_t kKernelUeventGroup = 1;
// Room for a burst of events (a hub with many ports plugged at once) before the kernel drops
// some; a drop is reported as an overflow all the same.
constexpr int kReceiveBufferBytes = 1 << 20;

class KernelUeventChannel final : public UeventChannel {
 public:
  explicit KernelUeventChannel(int fd) : fd_(fd) {}
  ~KernelUeventChannel() override { close(fd_); }
  KernelUeventChannel(const KernelUeventChannel&) = delete;
  KernelUeventChannel& operator=(const KernelUeventChannel&) = delete;

  int Descriptor() const noexcept override { return fd_; }

  Receipt Receive(char* buffer, size_t capacity, size_t& length, MessageSender& sender) noexcept override {
    sockaddr_nl from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec part{buffer, capacity};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Receipt::Empty;
      if (errno == ENOBUFS) return Receipt::Overflow;
      return Receipt::Failed;
    }
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || message.msg_namelen != sizeof from) {
      return Receipt::Dropped;
    }
    sender = MessageSender{from.nl_pid, false, 0};
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
      if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_CREDENTIALS &&
          item->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        ucred credentials{};
        __builtin_memcpy(&credentials, CMSG_DATA(item), sizeof credentials);
        sender.hasUid = true;
        sender.uid = credentials.uid;
      }
    }
    length = static_cast<size_t>(got);
    return Receipt::Message;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<UeventChannel> OpenKernelUeventChannel(std::string& reason) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) {
    reason = "no kernel device events (netlink socket): " + std::generic_category().message(errno);
    return nullptr;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelUeventGroup;
  const int on = 1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    reason = "no kernel device events (netlink bind): " + std::generic_category().message(errno);
    close(fd);
    return nullptr;
  }
  // A larger buffer where permitted; the default one works too, with overflows sooner.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0) {
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  }
  try {
    return std::make_unique<KernelUeventChannel>(fd);
  } catch (...) {
    close(fd);
    throw;
  }
}

}  // namespace zel::events
