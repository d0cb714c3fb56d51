// SPDX-License-Identifier: MIT
#include "control_channel.h"

#include <errno.h>
#include <fcntl.h>  // F_GETPIPE_SZ: Linux, where the FIFO channel runs
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::sim {

bool PointLinkAt(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  (void)unlink(fresh.c_str());
  if (symlink(target.c_str(), fresh.c_str()) != 0) return false;
  return rename(fresh.c_str(), link.c_str()) == 0;
}

void RemoveLink(const std::string& link) { (void)unlink(link.c_str()); }

ControlChannel::ControlChannel(VirtualBoard& board, std::string path, std::string link)
    : board_(board),
      commandPath_(std::move(path)),
      replyPath_(commandPath_ + ".reply"),
      link_(std::move(link)) {}

ControlChannel::~ControlChannel() { Stop(); }

namespace {

// Makes a FIFO at path unless one is there. `made` tells whether this call made it.
bool EnsureFifo(const std::string& path, bool& made, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISFIFO(info.st_mode)) return true;
    error = path + " exists and is not a FIFO";
    return false;
  }
  if (mkfifo(path.c_str(), 0600) != 0) {
    error = "cannot make FIFO " + path;
    return false;
  }
  made = true;
  return true;
}

}  // namespace

bool ControlChannel::Start(std::string& error) {
  if (!EnsureFifo(commandPath_, madeCommand_, error) || !EnsureFifo(replyPath_, madeReply_, error))
    return false;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "cannot make a pipe";
    return false;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  thread_ = std::thread(&ControlChannel::Serve, this);
  return true;
}

void ControlChannel::Stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    const char byte = 1;
    (void)!write(wakeWrite_, &byte, 1);
    thread_.join();
  }
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
  wakeRead_ = wakeWrite_ = -1;
  if (madeCommand_) unlink(commandPath_.c_str());
  if (madeReply_) unlink(replyPath_.c_str());
  madeCommand_ = madeReply_ = false;
}

namespace {

// Throws away every reply still unread in the reply FIFO: replies of a client that left, or a
// reply cut short that nobody could use.
void DropUnreadReplies(int replies) {
  char chunk[4096];
  while (read(replies, chunk, sizeof chunk) > 0) {
  }
}

// Writes one reply whole into the reply FIFO, which the channel itself also holds open for
// reading. When the replies left unread would leave no room for it, they are dropped first (their
// client left, or will skip them on its "ping TOKEN"); a reply the FIFO cannot take within
// kReplyWait is dropped with everything unread, so that no reader ever finds a reply cut short
// and the next one glued onto it.
void WriteReply(int replies, int wake, const std::string& reply) {
  constexpr int kReplyWaitMs = 2000;
  int unread = 0;
  const int capacity = fcntl(replies, F_GETPIPE_SZ);
  if (ioctl(replies, FIONREAD, &unread) == 0 && capacity > 0 &&
      static_cast<size_t>(unread) + reply.size() > static_cast<size_t>(capacity))
    DropUnreadReplies(replies);
  size_t written = 0;
  while (written < reply.size()) {
    const ssize_t wrote = write(replies, reply.data() + written, reply.size() - written);
    if (wrote > 0) {
      written += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    pollfd fds[2] = {{wake, POLLIN, 0}, {replies, POLLOUT, 0}};
    if (wrote < 0 && errno == EAGAIN && poll(fds, 2, kReplyWaitMs) > 0 && fds[0].revents == 0) continue;
    if (written != 0) DropUnreadReplies(replies);
    return;
  }
}

}  // namespace

void ControlChannel::Serve() {
  // Both FIFOs are held open for reading and writing by the channel itself for its whole life,
  // so that neither side ever sees an end of file while the other is still opening its end (wine
  // opens FIFOs without waiting for the other side) and no open ever blocks. Clients come and
  // go without the channel noticing; a reply a vanished client left unread is dropped by the
  // next client, which waits for the reply to its own "ping TOKEN".
  const int commands = open(commandPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const int replies = open(replyPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ControlLineSplitter splitter;
  std::vector<ControlLine> lines;
  while (commands >= 0 && replies >= 0 && !stopping_.load()) {
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {commands, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    char chunk[4096];
    const ssize_t got = read(commands, chunk, sizeof chunk);
    if (got <= 0) continue;  // EAGAIN or EINTR: the channel holds a writer, so never an end
    lines.clear();
    splitter.Feed(chunk, static_cast<size_t>(got), lines);
    for (const ControlLine& line : lines) {
      if (stopping_.load()) break;
      WriteReply(replies, wakeRead_, ReplyTo(board_, line, link_) + "\n");
    }
  }
  if (commands >= 0) close(commands);
  if (replies >= 0) close(replies);
}

}  // namespace zel::sim
