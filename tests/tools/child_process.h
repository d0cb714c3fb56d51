// SPDX-License-Identifier: MIT
// Runs a program as a child process for the end-to-end tests: with input on its stdin, its
// stdout and stderr captured, its exit code, and a generous deadline that only catches a hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zeltest {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally (killed by a signal or the deadline)
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path, or a name looked up in PATH) to the end.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::seconds deadline = std::chrono::seconds(120));

// A child that keeps running while the test talks to it; killed (SIGKILL) if still running at
// destruction.
class BackgroundProcess {
 public:
  // mergeStderr: the child's stderr goes into the same pipe as its stdout (else it is inherited).
  explicit BackgroundProcess(const std::vector<std::string>& argv, bool mergeStderr = false);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads stdout up to the next newline; false at end of output or after the deadline.
  bool ReadLine(std::string& line, std::chrono::seconds deadline = std::chrono::seconds(60));
  void Signal(int signal);
  // Waits for the exit and returns the exit code (-1 if not a normal exit or the deadline passed).
  int Wait(std::chrono::seconds deadline = std::chrono::seconds(60));
  // Output read but not yet returned by ReadLine (after Wait: everything up to the exit).
  const std::string& Unread() const { return pending_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string pending_;
};

// A program run on the slave side of a new pseudo-terminal of rows x columns, as its
// controlling terminal (stdin, stdout and stderr), with `environment` entries ("NAME=value")
// added. Everything it writes is collected. When `interruptWhen` is not empty, SIGINT is sent
// once the output contains it.
struct TerminalResult {
  int exitCode = -1;
  bool timedOut = false;
  bool interrupted = false;
  std::string output;
};
TerminalResult RunInTerminal(const std::vector<std::string>& argv, int rows, int columns,
                             const std::vector<std::string>& environment,
                             const std::string& interruptWhen = {},
                             std::chrono::seconds deadline = std::chrono::seconds(120));

}  // namespace zeltest
