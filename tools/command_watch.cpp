// watch: the latest snapshot, live.
#include <cstdio>
#include <ostream>
#include <string>

#include "command_support.h"
#include "snapshot_watch.h"
#include "terminal.h"
#include "watch_view.h"

namespace zelctl {
namespace {

// Builds the heading for one drawing; snprintf cuts it at 159 characters instead of overrunning
// the buffer.
std::string Title(const WatchSettings& settings, const WatchResult& sofar, bool terminal) {
  char text[160];
  std::snprintf(text, sizeof text, "snapshot update %zu   %.1f s   interval %u%s", sofar.updates, sofar.seconds,
                static_cast<unsigned>(settings.interval), terminal ? "   Ctrl-C stops" : "");
  return text;
}

}  // namespace

int RunWatch(CommandContext& context) {
  return WithBoard(context, [&](ZelHandle board) {
    WatchSettings settings;
    settings.interval = context.options.interval;
    settings.durationS = context.options.durationS;
    // Tested once, so the view and its title agree for the whole run.
    const bool terminal = IsTerminal(stdout);
    WatchView view(terminal);
    WatchResult result;
    const bool ok = WatchSnapshots(
        board, settings,
        [&](const Snapshot& snapshot, const WatchResult& sofar) {
          view.Draw(context.out, snapshot, Title(settings, sofar, terminal));
          return static_cast<bool>(context.out);  // a closed pipe ends the watch quietly
        },
        context.err, result);
    // Reached after a failed watch as well, and before the message below is printed.
    view.End(context.out);
    // A watch that ended normally without one update gets this message, but the exit code is still
    // kExitOk.
    if (ok && result.updates == 0) context.err << "zelctl: no snapshot arrived\n";
    return ok ? kExitOk : kExitFailure;
  });
}

}  // namespace zelctl
