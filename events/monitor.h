// SPDX-License-Identifier: MIT
// One events monitor: the set of present boards, the thread that keeps it, and the queue it
// fills. Each wake of the change source starts a walk of discovery (the machine's boards through
// the device source, then the listed locations read at the start); the walk is compared with the
// set: a new location is ARRIVED once its port opens (UNOPENABLE when it does not within the
// bound; ARRIVED later if it opens then), a location gone is LEFT.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "change_source.h"
#include "event_queue.h"
#include "ready_signal.h"

namespace zel::events {

struct MonitorSettings {
  bool machineBoards = true;        // ZELPORT_SCAN, read once
  std::vector<std::string> listed;  // ZELPORT_DEVICES, read once
  // How long a new board's port may take to open before it is UNOPENABLE.
  std::chrono::milliseconds openableWithin{2000};
  // Empty when the port opens now, else why not; ProbePort when not set.
  std::function<std::optional<std::string>(const std::string& location)> probe;
};

// The settings of the environment: ZELPORT_SCAN and ZELPORT_DEVICES as discovery reads them.
MonitorSettings SettingsFromEnvironment();

// The platform's source for those settings (OpenPlatformChangeSource).
std::unique_ptr<ChangeSource> OpenSourceFor(const MonitorSettings& settings, std::string& reason);

class Monitor {
 public:
  // Watches first, then walks and queues one ARRIVED per board present, then starts the thread,
  // so that no change falls between the walk and the watch. Null with the reason on failure.
  static std::unique_ptr<Monitor> Start(std::unique_ptr<ChangeSource> source, MonitorSettings settings,
                                        std::string& reason);
  ~Monitor();  // stops and joins the thread
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  intptr_t Descriptor() const noexcept { return ready_.Descriptor(); }
  bool Next(ZelEvent& event) noexcept { return queue_.Pop(event); }

 private:
  enum class State { Pending, Present, Unopenable, Fixed };
  struct Board {
    State state = State::Pending;
    QueuedEvent identity;  // kind, time and detail are set when it is queued
    std::chrono::steady_clock::time_point deadline{};
    std::chrono::steady_clock::time_point nextTry{};
    std::chrono::milliseconds backoff{};
    bool machine = false;
  };
  using Clock = std::chrono::steady_clock;

  Monitor(std::unique_ptr<ChangeSource> source, MonitorSettings settings);
  void Run();
  // Walks and compares; `initial` announces what is there without waiting for ports.
  void Update(bool initial, bool changed);
  void TryOpen(const std::string& location, Board& board, Clock::time_point now);
  void Announce(int32_t kind, const Board& board, std::string detail = {});
  void WatchWhatMayChange();
  int MillisecondsToNextTry(Clock::time_point now) const;

  std::unique_ptr<ChangeSource> source_;
  MonitorSettings settings_;
  ReadySignal ready_;
  EventQueue queue_;
  std::map<std::string, Board> boards_;  // by location
  std::thread thread_;
};

}  // namespace zel::events
