// Ctrl-C (SIGINT) and SIGTERM as a polite request to stop, so watch can stop auto transfer and
// close the board instead of dying with the board still streaming.
#pragma once

namespace zelctl {

// While one exists, SIGINT and SIGTERM only set the stop flag, and SIGPIPE is ignored (a closed
// output pipe shows as a failed write instead). The previous handlers come back afterwards.
class StopSignalScope {
 public:
  StopSignalScope();
  ~StopSignalScope();
  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;

  static bool StopRequested();
};

}  // namespace zelctl
