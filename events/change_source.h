// SPDX-License-Identifier: MIT
// The platform seam of the events library: what wakes the monitor's thread when the set of
// boards may have changed. The monitor then walks discovery again and compares; a source only
// says "look again", never which board changed. A platform supplies OpenPlatformChangeSource in
// its own file (change_source_linux.cpp; change_source_win32.cpp on Windows).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zel::events {

enum class Wake {
  Changed,   // something that may concern a board happened
  Overflow,  // the platform dropped notifications: what changed is unknown
  TimedOut,  // the wait's time passed quietly
  Stopped,   // Stop() was called
};

class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // Blocks until a change, a loss of notifications, Stop(), or timeoutMs (negative: no limit).
  // A quiet source costs nothing while it waits: no timers, no wake-ups.
  virtual Wake Wait(int timeoutMs) = 0;
  // Ends the current or next Wait with Stopped; from any thread.
  virtual void Stop() noexcept = 0;
  // Files whose appearance, disappearance or change of permissions wakes Wait, in place of the
  // last set: the local listed locations, and the device nodes that have not opened yet.
  virtual void WatchFiles(const std::vector<std::string>& paths) = 0;
};

struct SourceNeeds {
  bool machineBoards = true;             // the platform's device notifications are wanted
  std::vector<std::string> listedFiles;  // local paths among the listed locations
};

// The platform's source. It opens when at least one needed part works (device notifications for
// machine boards, file watches for listed paths); otherwise null, with the reason.
std::unique_ptr<ChangeSource> OpenPlatformChangeSource(const SourceNeeds& needs, std::string& reason);

}  // namespace zel::events
