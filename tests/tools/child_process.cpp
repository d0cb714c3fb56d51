// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zeltest {
namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0 and not a negative number, because poll() takes a negative timeout as
// "wait for ever". With 0 it looks once and returns.
int RemainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Forks and execs argv with stdin, stdout and stderr taken from the three descriptors given
// (-1: /dev/null for stdin, inherited for the outputs).
pid_t Spawn(const std::vector<std::string>& argv, int inFd, int outFd, int errFd,
            const std::vector<int>& closeInChild) {
  // The pointers borrow the strings of argv, and the closing null is how execvp finds the end. The
  // array is built before fork, so the child allocates nothing.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (inFd < 0) inFd = open("/dev/null", O_RDONLY);
  // dup2 leaves close-on-exec off on the copy, so descriptors 0 to 2 survive the exec while the
  // O_CLOEXEC originals vanish.
  dup2(inFd, STDIN_FILENO);
  if (outFd >= 0) dup2(outFd, STDOUT_FILENO);
  if (errFd >= 0) dup2(errFd, STDERR_FILENO);
  for (int fd : closeInChild) close(fd);
  // An ignored signal stays ignored across exec, and RunProcess ignores SIGPIPE in this process,
  // so later children would inherit that without this reset.
  signal(SIGPIPE, SIG_DFL);
  execvp(args[0], args.data());
  // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers copied from
  // the parent, and 127 is the shell's code for a command not found.
  _exit(127);
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         std::chrono::seconds deadline) {
  ProcessResult result;
  int inPipe[2];
  int outPipe[2];
  int errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    return result;
  const pid_t pid = Spawn(argv, inPipe[0], outPipe[1], errPipe[1], {});
  // The parent must drop its copies of the child's ends. While it held a write end itself, read()
  // would never report end of output and the loop below would run to the deadline.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // A test must not die of SIGPIPE when the child exits without reading its input.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write could wait on a child that is itself blocked on a full stdout.
    // Non-blocking, it takes what fits and the loop goes back to reading.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  const auto end = Clock::now() + deadline;
  int outFd = outPipe[0];
  int errFd = errPipe[0];
  // The loop ends when both outputs reach end of file, not when the input is used up. A descriptor
  // set to -1 is skipped by poll and keeps revents 0.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    const int ready = poll(fds, 3, RemainingMs(end));
    if (ready == 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (ready < 0 && errno != EINTR) break;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? outFd : errFd;
      // A pipe whose writer has gone may report only POLLHUP, so that counts as readable too:
      // read() returns what is left, then 0.
      if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // An error, such as EPIPE from a child that closed its stdin, drops the rest of the input.
      // After the last byte the close is what gives the child its end of file.
      if (n < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  for (int fd : {outFd, errFd, inFd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = result.timedOut ? -1 : ExitCodeOf(status);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, bool mergeStderr) {
  int outPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  pid_ = Spawn(argv, -1, outPipe[1], mergeStderr ? outPipe[1] : -1, {});
  close(outPipe[1]);
  outFd_ = outPipe[0];
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    // Wait sets pid_ to -1 once it has reaped the child, so this never signals a process id the
    // system has since reused.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
}

bool BackgroundProcess::ReadLine(std::string& line, std::chrono::seconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    // Buffered text is served first. If one read brings "a\nb\nc", this call returns "a", the next
    // returns "b" without polling, and "c" stays in pending_.
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    pollfd fd{outFd_, POLLIN, 0};
    const int ready = poll(&fd, 1, RemainingMs(end));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    char buffer[4096];
    const ssize_t n = read(outFd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void BackgroundProcess::Signal(int signal) {
  // The check matters: kill(-1, ...) would signal every process the user may signal.
  if (pid_ > 0) kill(pid_, signal);
}

int BackgroundProcess::Wait(std::chrono::seconds deadline) {
  if (pid_ <= 0) return -1;
  const auto end = Clock::now() + deadline;
  // The child's output is drained meanwhile, so a full pipe cannot keep it from exiting.
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // What it wrote just before it exited is still in the pipe.
      for (pollfd fd{outFd_, POLLIN, 0}; poll(&fd, 1, 0) > 0;) {
        char buffer[4096];
        const ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n <= 0) break;
        pending_.append(buffer, static_cast<size_t>(n));
      }
      return ExitCodeOf(status);
    }
    // The child is left running and pid_ stays set, so Wait can be called again or the destructor
    // kills it.
    if (Clock::now() >= end) return -1;
    pollfd fd{outFd_, POLLIN, 0};
    if (poll(&fd, 1, 20) > 0) {
      char buffer[4096];
      const ssize_t n = read(outFd_, buffer, sizeof buffer);
      if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
      // At end of file poll returns at once every time, so this pause keeps the loop from spinning
      // until the child exits.
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

TerminalResult RunInTerminal(const std::vector<std::string>& argv, int rows, int columns,
                             const std::vector<std::string>& environment, const std::string& interruptWhen,
                             std::chrono::seconds deadline) {
  TerminalResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string slavePath = ptsname(master);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &size);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only a session leader without a controlling terminal can take one with TIOCSCTTY, hence the
    // new session first.
    setsid();
    const int slave = open(slavePath.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, fd);
    if (slave > STDERR_FILENO) close(slave);
    // putenv keeps the pointer and makes no copy. The strings live in the child's copy of memory
    // until the exec.
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execvp(args[0], args.data());
    _exit(127);
  }
  const auto end = Clock::now() + deadline;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    const int ready = poll(&fd, 1, RemainingMs(end));
    if (ready == 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program and everything it started closed the terminal
    result.output.append(buffer, static_cast<size_t>(n));
    // The whole output is searched each time, so a text split across two reads is still found, and
    // the flag keeps the signal to one.
    if (!result.interrupted && !interruptWhen.empty() &&
        result.output.find(interruptWhen) != std::string::npos) {
      kill(pid, SIGINT);
      result.interrupted = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Closed only after the wait, since closing the master hangs up the terminal and the resulting
  // SIGHUP could change the exit code.
  close(master);
  result.exitCode = result.timedOut ? -1 : ExitCodeOf(status);
  return result;
}

}  // namespace zeltest
