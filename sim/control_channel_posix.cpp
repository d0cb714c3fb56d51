// SPDX-License-Identifier: MIT
#include "control_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "pending_replies.h"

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

// Writes what the reply FIFO takes now of the replies waiting, a reply begun before first.
void WriteWaiting(int replies, PendingReplies& pending) {
  while (!pending.Empty()) {
    const std::string_view bytes = pending.Unwritten();
    const ssize_t wrote = write(replies, bytes.data(), bytes.size());
    if (wrote > 0) {
      pending.Written(static_cast<size_t>(wrote));
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // full (EAGAIN): the rest goes out when the client reads
    }
  }
}

}  // namespace

void ControlChannel::Serve() {
  // Both FIFOs are held open for reading and writing by the channel itself for its whole life,
  // so that neither side ever sees an end of file while the other is still opening its end (wine
  // opens FIFOs without waiting for the other side) and no open ever blocks. Clients come and
  // go without the channel noticing; replies a vanished client left unread are skipped by the
  // next client, which reads until the reply to its own "ping TOKEN". Replies the FIFO cannot
  // take yet wait in `pending` (pending_replies.h), so commands are read on whatever the client
  // reads.
  const int commands = open(commandPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const int replies = open(replyPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ControlLineSplitter splitter;
  std::vector<ControlLine> lines;
  PendingReplies pending;
  while (commands >= 0 && replies >= 0 && !stopping_.load()) {
    const short replyEvents = pending.Empty() ? 0 : POLLOUT;
    pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {commands, POLLIN, 0}, {replies, replyEvents, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      char chunk[4096];
      const ssize_t got = read(commands, chunk, sizeof chunk);
      // Nothing read (EAGAIN or EINTR) is never an end: the channel holds a writer itself.
      lines.clear();
      if (got > 0) splitter.Feed(chunk, static_cast<size_t>(got), lines);
      // Each reply goes out before the next command runs: a command may wait (wait-requests),
      // and the replies before it must not wait with it.
      for (const ControlLine& line : lines) {
        pending.Add(ReplyTo(board_, line, link_) + "\n");
        WriteWaiting(replies, pending);
      }
    }
    WriteWaiting(replies, pending);
  }
  if (commands >= 0) close(commands);
  if (replies >= 0) close(replies);
}

}  // namespace zel::sim
