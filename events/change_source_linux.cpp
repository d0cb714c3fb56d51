// SPDX-License-Identifier: MIT
// The Linux change source: the kernel's uevents for ttys and USB interfaces, inotify on the
// folders of the watched files, and an eventfd that stops the wait, all in one poll. Nothing
// wakes the thread while nothing happens.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "linux_change_source.h"
#include "uevent_message.h"

namespace zel::events {
namespace {

// What happens to a file in a watched folder that can make it appear, go or become openable.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class LinuxChangeSource final : public ChangeSource {
 public:
  LinuxChangeSource(std::unique_ptr<UeventChannel> channel, int inotifyFd, int stopFd)
      : channel_(std::move(channel)), inotify_(inotifyFd), stop_(stopFd), message_(kLongestUevent + 1) {}
  ~LinuxChangeSource() override {
    if (inotify_ >= 0) close(inotify_);
    close(stop_);
  }
  LinuxChangeSource(const LinuxChangeSource&) = delete;
  LinuxChangeSource& operator=(const LinuxChangeSource&) = delete;

  Wake Wait(int timeoutMs) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      pollfd ready[3] = {{stop_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
      if (channel_) ready[1].fd = channel_->Descriptor();
      ready[2].fd = inotify_;  // -1 is skipped by poll
      int wait = -1;
      if (timeoutMs >= 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = left > 0 ? static_cast<int>(left) : 0;
      }
      const int count = poll(ready, 3, wait);
      if (count < 0 && errno != EINTR) return Wake::Stopped;  // nothing left to wait on
      if (count == 0) return Wake::TimedOut;
      if (count < 0) continue;
      if ((ready[0].revents & POLLIN) != 0) return Wake::Stopped;
      bool changed = false;
      bool overflow = false;
      if (ready[1].revents != 0) ReadChannel(changed, overflow);
      if (ready[2].revents != 0) ReadInotify(changed, overflow);
      if (overflow) return Wake::Overflow;
      if (changed) return Wake::Changed;
      if (timeoutMs >= 0 && Clock::now() >= deadline) return Wake::TimedOut;
    }
  }

  void Stop() noexcept override {
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
  }

  void WatchFiles(const std::vector<std::string>& paths) override {
    if (inotify_ < 0) return;
    std::map<std::string, std::set<std::string>> wanted;
    for (const std::string& path : paths) {
      const std::filesystem::path file(path);
      std::string folder = file.parent_path().string();
      if (folder.empty()) folder = ".";
      wanted[folder].insert(file.filename().string());
    }
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (wanted.count(it->first) == 0) {
        (void)inotify_rm_watch(inotify_, it->second);
        names_.erase(it->second);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [folder, names] : wanted) {
      auto found = folders_.find(folder);
      if (found == folders_.end()) {
        // A folder that is not there cannot be watched; a file in it is absent until the next
        // walk finds it (a machine event, or another watched change, starts one).
        const int watch = inotify_add_watch(inotify_, folder.c_str(), kFolderEvents);
        if (watch < 0) continue;
        found = folders_.emplace(folder, watch).first;
      }
      names_[found->second] = std::move(names);
    }
  }

 private:
  static constexpr size_t kInotifyBytes = 16 * 1024;

  void ReadChannel(bool& changed, bool& overflow) {
    for (;;) {
      size_t length = 0;
      MessageSender sender;
      switch (channel_->Receive(message_.data(), message_.size(), length, sender)) {
        case Receipt::Message: {
          if (!FromKernel(sender)) break;
          const std::optional<Uevent> event = ParseUevent(std::string_view(message_.data(), length));
          if (event && MayChangeBoards(*event)) changed = true;
          break;
        }
        case Receipt::Dropped: break;
        case Receipt::Overflow: overflow = true; break;
        case Receipt::Empty: return;
        case Receipt::Failed:
          // A broken channel would make poll report it for ever: stop reading it, and say that
          // what happened is unknown.
          channel_.reset();
          overflow = true;
          return;
      }
    }
  }

  void ReadInotify(bool& changed, bool& overflow) {
    alignas(inotify_event) char buffer[kInotifyBytes];
    for (;;) {
      const ssize_t got = read(inotify_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
        inotify_event header;
        std::memcpy(&header, buffer + at, sizeof header);
        const size_t nameAt = at + sizeof header;
        at = nameAt + header.len;
        if (at > static_cast<size_t>(got)) break;
        if ((header.mask & IN_Q_OVERFLOW) != 0) {
          overflow = true;
          continue;
        }
        const auto names = names_.find(header.wd);
        if (names == names_.end()) continue;
        if ((header.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          // The folder itself went: its files are gone with it.
          changed = true;
          continue;
        }
        const std::string name(buffer + nameAt, strnlen(buffer + nameAt, header.len));
        if (names->second.count(name) != 0) changed = true;
      }
    }
  }

  std::unique_ptr<UeventChannel> channel_;
  int inotify_;
  int stop_;
  std::vector<char> message_;
  std::map<std::string, int> folders_;          // watched folder -> watch
  std::map<int, std::set<std::string>> names_;  // watch -> names of the watched files in it
};

}  // namespace

std::unique_ptr<ChangeSource> OpenLinuxChangeSource(std::unique_ptr<UeventChannel> channel,
                                                    std::string& reason) {
  const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    reason = "cannot make the stop descriptor: " + std::generic_category().message(errno);
    return nullptr;
  }
  // Without inotify a source with a channel still sees the machine's boards (listed files are
  // then seen only when a machine event starts a walk); without either, nothing wakes it.
  const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0 && !channel) {
    reason = (reason.empty() ? "" : reason + "; ") +
             "no file watches (inotify): " + std::generic_category().message(errno);
    close(stop);
    return nullptr;
  }
  try {
    return std::make_unique<LinuxChangeSource>(std::move(channel), inotify, stop);
  } catch (...) {
    if (inotify >= 0) close(inotify);
    close(stop);
    throw;
  }
}

std::unique_ptr<ChangeSource> OpenPlatformChangeSource(const SourceNeeds& needs, std::string& reason) {
  std::unique_ptr<UeventChannel> channel;
  std::string channelReason;
  if (needs.machineBoards) channel = OpenKernelUeventChannel(channelReason);
  // Listed files alone are enough to run on; so are the machine's boards alone.
  if (!channel && needs.machineBoards && needs.listedFiles.empty()) {
    reason = channelReason;
    return nullptr;
  }
  reason = channelReason;
  std::unique_ptr<ChangeSource> source = OpenLinuxChangeSource(std::move(channel), reason);
  if (source) reason.clear();
  return source;
}

}  // namespace zel::events
