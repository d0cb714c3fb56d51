// SPDX-License-Identifier: MIT
#include "monitor.h"

#include <algorithm>
#include <set>
#include <utility>

#include "board_list.h"
#include "listed_file.h"
#include "listed_locations.h"
#include "port_probe.h"

namespace zel::events {
namespace {

using std::chrono::milliseconds;

// A port that does not open yet is tried again after 50 ms, then twice as long each time up to
// 500 ms, and once more at the bound; besides, a change of its node (udev setting its mode)
// tries it at once. Nothing is tried while no board is pending.
constexpr milliseconds kFirstRetry{50};
constexpr milliseconds kLongestRetry{500};

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

QueuedEvent IdentityOf(const ListedBoard& board) {
  QueuedEvent identity;
  identity.location = board.location;
  if (!board.device) return identity;
  identity.interfaceNumber = board.device->interfaceNumber.value_or(-1);
  if (const std::optional<UsbIdentity> usb = UsbIdentityOf(*board.device)) {
    identity.hasUsbIdentity = true;
    identity.vendorId = usb->vendorId;
    identity.productId = usb->productId;
    identity.serialNumber = usb->serialNumber;
  }
  return identity;
}

}  // namespace

MonitorSettings SettingsFromEnvironment() {
  MonitorSettings settings;
  settings.machineBoards = ScanMachineBoards();
  settings.listed = ListedLocations();
  return settings;
}

std::unique_ptr<ChangeSource> OpenSourceFor(const MonitorSettings& settings, std::string& reason) {
  SourceNeeds needs;
  needs.machineBoards = settings.machineBoards;
  for (const std::string& location : settings.listed) {
    if (IsWatchedFile(location)) needs.listedFiles.push_back(location);
  }
  return OpenPlatformChangeSource(needs, reason);
}

Monitor::Monitor(std::unique_ptr<ChangeSource> source, MonitorSettings settings)
    : source_(std::move(source)), settings_(std::move(settings)), queue_(ready_) {
  if (!settings_.probe) settings_.probe = ProbePort;
}

std::unique_ptr<Monitor> Monitor::Start(std::unique_ptr<ChangeSource> source, MonitorSettings settings,
                                        std::string& reason) {
  if (!source) {
    if (reason.empty()) reason = "no source of device changes";
    return nullptr;
  }
  std::unique_ptr<Monitor> monitor(new Monitor(std::move(source), std::move(settings)));
  if (!monitor->ready_.Open(reason)) return nullptr;
  monitor->WatchWhatMayChange();
  monitor->Update(true, true);
  monitor->thread_ = std::thread([raw = monitor.get()] { raw->Run(); });
  return monitor;
}

Monitor::~Monitor() {
  source_->Stop();
  if (thread_.joinable()) thread_.join();
}

void Monitor::Run() {
  for (;;) {
    const Wake wake = source_->Wait(MillisecondsToNextTry(Clock::now()));
    if (wake == Wake::Stopped) return;
    if (wake == Wake::Overflow) queue_.PushOverflow(NowNs());
    Update(false, wake != Wake::TimedOut);
  }
}

void Monitor::Update(bool initial, bool changed) {
  try {
    const Clock::time_point now = Clock::now();
    // The boards there now, in discovery's order: the machine's, then the listed ones.
    std::vector<std::pair<QueuedEvent, bool>> seen;  // identity, and whether it is the machine's
    if (settings_.machineBoards) {
      for (const ListedBoard& board : ListMachineBoards().boards) seen.emplace_back(IdentityOf(board), true);
    }
    for (const std::string& location : settings_.listed) {
      // Network locations and other names that cannot be watched are present from the start
      // and never leave; a listed file is present while it exists.
      if (IsWatchedFile(location) ? FileIsPresent(location) : initial) {
        seen.emplace_back(IdentityOf(ListedBoard{location, std::nullopt}), false);
      }
    }
    std::set<std::string> there;
    for (const auto& entry : seen) there.insert(entry.first.location);

    for (auto it = boards_.begin(); it != boards_.end();) {
      Board& board = it->second;
      if (board.state == State::Fixed || there.count(it->first) != 0) {
        ++it;
        continue;
      }
      // A board that was never announced leaves without a word.
      if (board.state == State::Present || board.state == State::Unopenable) Announce(ZEL_EVENT_LEFT, board);
      it = boards_.erase(it);
    }

    for (auto& [identity, machine] : seen) {
      const std::string location = identity.location;
      auto [entry, isNew] = boards_.try_emplace(location);
      Board& board = entry->second;
      if (isNew) {
        board.identity = std::move(identity);
        board.machine = machine;
        if (initial) {
          // What is there when the monitor opens is announced as discovery counts it, at once.
          board.state = machine || IsWatchedFile(location) ? State::Present : State::Fixed;
          Announce(ZEL_EVENT_ARRIVED, board);
          continue;
        }
        board.deadline = now + settings_.openableWithin;
        TryOpen(location, board, now);
      } else if ((board.state == State::Pending && (changed || now >= board.nextTry)) ||
                 (board.state == State::Unopenable && changed)) {
        // A pending port is tried on its schedule, and at once when something changed (its
        // node's mode, say); one past its bound only when something changed.
        TryOpen(location, board, now);
      }
    }
    WatchWhatMayChange();
  } catch (...) {
    // Out of memory part-way through: what changed is unknown, as after any loss of events.
    queue_.PushOverflow(NowNs());
  }
}

void Monitor::TryOpen(const std::string& location, Board& board, Clock::time_point now) {
  const std::optional<std::string> failure = settings_.probe(location);
  if (!failure) {
    board.state = State::Present;
    Announce(ZEL_EVENT_ARRIVED, board);
    return;
  }
  if (board.state == State::Unopenable) return;
  if (now >= board.deadline) {
    board.state = State::Unopenable;
    Announce(ZEL_EVENT_UNOPENABLE, board,
             location + " did not become openable within " +
                 std::to_string(settings_.openableWithin.count()) + " ms: " + *failure);
    return;
  }
  board.backoff = board.backoff.count() == 0 ? kFirstRetry : std::min(board.backoff * 2, kLongestRetry);
  board.nextTry = std::min(now + board.backoff, board.deadline);
}

void Monitor::Announce(int32_t kind, const Board& board, std::string detail) {
  QueuedEvent event = board.identity;
  event.kind = kind;
  event.timeNs = NowNs();
  event.detail = std::move(detail);
  queue_.Push(std::move(event));
}

void Monitor::WatchWhatMayChange() {
  std::vector<std::string> files;
  for (const std::string& location : settings_.listed) {
    if (IsWatchedFile(location)) files.push_back(location);
  }
  // A machine board's node that does not open yet: udev creating it or setting its mode shows here.
  for (const auto& [location, board] : boards_) {
    if (board.machine && (board.state == State::Pending || board.state == State::Unopenable)) {
      files.push_back(location);
    }
  }
  source_->WatchFiles(files);
}

int Monitor::MillisecondsToNextTry(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  for (const auto& [location, board] : boards_) {
    if (board.state == State::Pending && (!next || board.nextTry < *next)) next = board.nextTry;
  }
  if (!next) return -1;
  if (*next <= now) return 0;
  return static_cast<int>(std::chrono::ceil<milliseconds>(*next - now).count());
}

}  // namespace zel::events
