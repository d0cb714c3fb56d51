// SPDX-License-Identifier: MIT
// What the events library costs. From a change to the event being readable on the monitor's
// descriptor, median and worst over 1,000 events, for two roads:
//   - a listed location's file created and removed (inotify, a walk, the port's open for an
//     arrival), through the public functions;
//   - a kernel-format message fed in-process through the channel seam, the walk going through
//     discovery's sysfs source over a fake tree in which a board comes and goes.
// Then an idle monitor (the kernel's netlink socket and a listed file watched) for 10 s: its
// thread's context switches (each a wake-up) and CPU time, read from /proc. The target is none.
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_sysfs.h"
#include "fed_channel.h"
#include "linux_change_source.h"
#include "listed_devices.h"
#include "monitor.h"
#include "sysfs_source_linux.h"
#include "zelport_events.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEvents = 1000;
constexpr int kIdleSeconds = 10;
constexpr int kBoundMs = 10000;  // a lost event ends the run instead of hanging it

struct Latencies {
  std::vector<double> us;
  void Report(const char* road) {
    std::sort(us.begin(), us.end());
    std::printf("%-44s median %8.1f us   worst %8.1f us   (%zu events)\n", road, us[us.size() / 2], us.back(),
                us.size());
  }
};

bool WaitReadable(intptr_t descriptor) {
  pollfd ready{static_cast<int>(descriptor), POLLIN, 0};
  return poll(&ready, 1, kBoundMs) == 1;
}

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zel-events-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool ListedFileRoad() {
  const std::string folder = TemporaryFolder();
  if (folder.empty()) return false;
  const std::string board = folder + "/board";
  setenv("ZELPORT_DEVICES", board.c_str(), 1);
  setenv("ZELPORT_SCAN", "0", 1);
  char reason[256];
  ZelEventMonitor* monitor = ZelEventsOpen(reason, sizeof reason);
  if (monitor == nullptr) {
    std::fprintf(stderr, "events_bench: %s\n", reason);
    return false;
  }
  auto event = std::make_unique<ZelEvent>();
  Latencies latencies;
  bool ok = true;
  for (int i = 0; i < kEvents && ok; ++i) {
    const Clock::time_point start = Clock::now();
    if (i % 2 == 0) {
      std::ofstream(board).put('\0');
    } else {
      std::filesystem::remove(board);
    }
    ok = WaitReadable(ZelEventsDescriptor(monitor));
    if (ok) latencies.us.push_back(MicrosecondsSince(start));
    ok = ok && ZelEventsNext(monitor, event.get()) == 1 &&
         event->kind == (i % 2 == 0 ? ZEL_EVENT_ARRIVED : ZEL_EVENT_LEFT);
  }
  ZelEventsClose(monitor);
  std::filesystem::remove_all(folder);
  unsetenv("ZELPORT_DEVICES");
  unsetenv("ZELPORT_SCAN");
  if (!ok) {
    std::fprintf(stderr, "events_bench: a listed file's event did not come\n");
    return false;
  }
  latencies.Report("listed file created/removed -> readable");
  return true;
}

bool InjectedMessageRoad() {
  zel::test::FakeSysfs tree;
  zel::SysfsDeviceSource source(tree.Sys().string(), tree.Dev().string());
  zel::test::ScopedDeviceSource installed(source);
  auto feed = std::make_shared<zel::test::MessageFeed>();
  std::string reason;
  zel::events::MonitorSettings settings;
  std::unique_ptr<zel::events::Monitor> monitor = zel::events::Monitor::Start(
      zel::events::OpenLinuxChangeSource(std::make_unique<zel::test::FedChannel>(feed), reason), settings,
      reason);
  if (!monitor) {
    std::fprintf(stderr, "events_bench: %s\n", reason.c_str());
    return false;
  }
  auto event = std::make_unique<ZelEvent>();
  Latencies latencies;
  bool ok = true;
  const std::string node = (tree.Dev() / "ttyACM0").string();
  for (int i = 0; i < kEvents && ok; ++i) {
    // The tree changes first, untimed: what is measured is the message's road to the event.
    if (i % 2 == 0) {
      tree.AddAcmTty(0, "1-1", "7f3e", "5a0c", "BENCH");
      std::ofstream(node).put('\0');
    } else {
      tree.RemoveTty("ttyACM0");
      std::filesystem::remove(node);
      std::filesystem::remove_all(tree.Sys() / "devices/pci0000:00/usb1/1-1");
    }
    const Clock::time_point start = Clock::now();
    feed->Send(zel::test::TtyMessage(i % 2 == 0 ? "add" : "remove", "ttyACM0"));
    ok = WaitReadable(monitor->Descriptor());
    if (ok) latencies.us.push_back(MicrosecondsSince(start));
    ok = ok && monitor->Next(*event) && event->kind == (i % 2 == 0 ? ZEL_EVENT_ARRIVED : ZEL_EVENT_LEFT);
  }
  if (!ok) {
    std::fprintf(stderr, "events_bench: an injected message's event did not come\n");
    return false;
  }
  latencies.Report("kernel message injected -> readable");
  return true;
}

struct ThreadCost {
  long long switches = 0;  // voluntary and involuntary context switches
  long long ticks = 0;     // user and system CPU time, in clock ticks
};

// Every thread of the process but the calling one: the monitor's.
ThreadCost OtherThreadsCost() {
  ThreadCost cost;
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        cost.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
      }
    }
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    const size_t close = text.rfind(')');
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
      const size_t end = text.find(' ', at);
      fields.push_back(text.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (fields.size() > 12) cost.ticks += std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
  }
  return cost;
}

bool IdleMonitor() {
  const std::string folder = TemporaryFolder();
  if (folder.empty()) return false;
  const std::string board = folder + "/board";
  setenv("ZELPORT_DEVICES", board.c_str(), 1);
  char reason[256];
  ZelEventMonitor* monitor = ZelEventsOpen(reason, sizeof reason);
  if (monitor == nullptr) {
    std::fprintf(stderr, "events_bench: %s\n", reason);
    return false;
  }
  auto event = std::make_unique<ZelEvent>();
  while (ZelEventsNext(monitor, event.get()) == 1) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the thread settles in its wait
  const ThreadCost before = OtherThreadsCost();
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const ThreadCost after = OtherThreadsCost();
  ZelEventsClose(monitor);
  std::filesystem::remove_all(folder);
  unsetenv("ZELPORT_DEVICES");
  const double cpuMs = 1000.0 * static_cast<double>(after.ticks - before.ticks) / sysconf(_SC_CLK_TCK);
  std::printf("idle monitor over %d s (netlink + a listed file)   %lld wake-ups, %.0f ms CPU (target 0)\n",
              kIdleSeconds, after.switches - before.switches, cpuMs);
  return true;
}

}  // namespace

int main() {
  std::printf("events_bench: change -> event readable on the monitor's descriptor\n");
  if (!ListedFileRoad() || !InjectedMessageRoad() || !IdleMonitor()) return 1;
  return 0;
}
