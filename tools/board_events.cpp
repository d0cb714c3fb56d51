// SPDX-License-Identifier: MIT
// zelctl wait and zelctl events: boards arriving and leaving, read from the events library
// (libzelport-events), which sees boards as discovery does, in the environment zelctl set up for
// --port and --sim. A build without that library says so and fails.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform.h"

namespace zelctl {

#if defined(ZELCTL_EVENTS)

namespace {

using MonitorPointer = std::unique_ptr<ZelEventMonitor, decltype(&ZelEventsClose)>;

MonitorPointer OpenMonitor(Reporter& report) {
  char reason[256] = "";
  MonitorPointer monitor(ZelEventsOpen(reason, sizeof reason), &ZelEventsClose);
  if (!monitor) report.Failure(std::string("cannot watch for boards: ") + reason);
  return monitor;
}

// --duration as a deadline: the milliseconds left for a wait (-1 without one).
class Deadline {
 public:
  explicit Deadline(std::optional<double> seconds) : seconds_(seconds) {
    if (seconds)
      end_ =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
  }
  int LeftMs() const {
    if (!seconds_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
  }
  bool Passed() const { return seconds_ && Clock::now() >= end_; }
  std::string Text() const {
    std::ostringstream text;
    text << seconds_.value_or(0) << " s";
    return text.str();
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::optional<double> seconds_;
  Clock::time_point end_{};
};

// Hands each event queued now to `each`, until it returns false.
template <typename Each>
bool ForEachQueued(ZelEventMonitor* monitor, Each&& each) {
  auto event = std::make_unique<ZelEvent>();  // 4.6 KB: not on the stack of every caller
  while (ZelEventsNext(monitor, event.get()) == 1) {
    if (!each(*event)) return false;
  }
  return true;
}

// A port as zelctl shows it everywhere (list, --port): the library names a COM port as it opens
// it ("\\.\COM11" on Windows), a person and --port use "COM11".
std::string Shown(const char* location) { return DisplayedLocation(location); }

// The event with its location shown so; `copy` holds it when that differs from the library's.
const ZelEvent& ShownEvent(const ZelEvent& event, ZelEvent& copy) {
  const std::string shown = Shown(event.location);
  if (shown == event.location) return event;
  copy = event;
  const size_t length = shown.copy(copy.location, sizeof copy.location - 1);
  copy.location[length] = '\0';
  return copy;
}

void PrintLocation(CommandContext& context, const std::string& location) {
  if (context.options.json) {
    context.out << "{\"location\": " << JsonQuoted(location) << "}\n" << std::flush;
  } else {
    context.out << Printable(location) << '\n' << std::flush;
  }
}

}  // namespace

int RunWait(CommandContext& context) {
  const bool gone = context.options.gone;
  std::optional<std::string> chosen = context.place.LocationOf(context.options.board);
  if (chosen) chosen = Shown(chosen->c_str());
  StopSignalScope stop;
  const Deadline deadline(context.options.durationS);
  // Once per monitor: a monitor's first events are the boards present, and after an overflow a
  // new monitor counts them again.
  for (;;) {
    MonitorPointer monitor = OpenMonitor(context.report);
    if (!monitor) return kExitFailure;
    std::vector<std::string> present;
    ForEachQueued(monitor.get(), [&](const ZelEvent& event) {
      if (event.kind == ZEL_EVENT_ARRIVED) present.push_back(Shown(event.location));
      return true;
    });
    if (!gone && !present.empty()) {
      PrintLocation(context, present.front());
      return kExitOk;
    }
    if (gone) {
      if (!chosen && static_cast<size_t>(context.options.board) < present.size()) {
        chosen = present[static_cast<size_t>(context.options.board)];
      }
      // A board that is not there has gone already.
      if (!chosen || std::find(present.begin(), present.end(), *chosen) == present.end()) {
        if (chosen) PrintLocation(context, *chosen);
        return kExitOk;
      }
    }
    bool countAgain = false;
    while (!countAgain) {
      switch (WaitForEvents(ZelEventsDescriptor(monitor.get()), deadline.LeftMs())) {
        case EventWait::kStopped: context.report.Failure("interrupted"); return kExitInterrupted;
        case EventWait::kTimedOut:
          if (!deadline.Passed()) continue;
          context.report.Failure(gone ? Printable(*chosen) + " is still present after " + deadline.Text()
                                      : "no board arrived within " + deadline.Text());
          return kExitTimedOut;
        case EventWait::kReady: break;
      }
      std::optional<std::string> done;
      ForEachQueued(monitor.get(), [&](const ZelEvent& event) {
        if (event.kind == ZEL_EVENT_OVERFLOW) {
          countAgain = true;
          return false;
        }
        if (!gone && event.kind == ZEL_EVENT_ARRIVED) done = Shown(event.location);
        if (gone && event.kind == ZEL_EVENT_LEFT && *chosen == Shown(event.location)) done = *chosen;
        if (!gone && event.kind == ZEL_EVENT_UNOPENABLE) {
          context.err() << "zelctl: waiting on: " << Printable(event.detail) << '\n' << std::flush;
        }
        return !done;
      });
      if (done) {
        PrintLocation(context, *done);
        return kExitOk;
      }
    }
  }
}

int RunEvents(CommandContext& context) {
  StopSignalScope stop;
  const Deadline deadline(context.options.durationS);
  MonitorPointer monitor = OpenMonitor(context.report);
  if (!monitor) return kExitFailure;
  auto copy = std::make_unique<ZelEvent>();
  for (;;) {
    const bool printed = ForEachQueued(monitor.get(), [&](const ZelEvent& event) {
      const ZelEvent& shown = ShownEvent(event, *copy);
      context.out << (context.options.json ? EventJson(shown) : EventText(shown)) << '\n' << std::flush;
      return static_cast<bool>(context.out);
    });
    // A reader that left (`| head`) ends the command; main tells that from a failed output.
    if (!printed) return kExitOk;
    switch (WaitForEvents(ZelEventsDescriptor(monitor.get()), deadline.LeftMs())) {
      case EventWait::kStopped: return kExitOk;
      case EventWait::kTimedOut:
        if (deadline.Passed()) return kExitOk;
        break;
      case EventWait::kReady: break;
    }
  }
}

#else

// The events library is not built for this platform yet.
int RunWait(CommandContext& context) {
  context.report.Failure("wait needs the events library, which this build of zelctl lacks");
  return kExitFailure;
}
int RunEvents(CommandContext& context) {
  context.report.Failure("events needs the events library, which this build of zelctl lacks");
  return kExitFailure;
}

#endif

}  // namespace zelctl
