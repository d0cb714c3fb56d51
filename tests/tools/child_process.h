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
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads stdout up to the next newline; false at end of output or after the deadline.
  bool ReadLine(std::string& line, std::chrono::seconds deadline = std::chrono::seconds(60));
  void Signal(int signal);
  // Waits for the exit and returns the exit code (-1 if not a normal exit or the deadline passed).
  int Wait(std::chrono::seconds deadline = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string pending_;
};

}  // namespace zeltest
