// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform.h"
#include "replay_answers.h"
#include "tool_internals.h"
#include "virtual_board.h"

namespace zelctl {

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

std::optional<TerminalSize> StdoutTerminalSize() {
  winsize size{};
  if (!IsTerminal(stdout) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return TerminalSize{size.ws_row, size.ws_col};
}

bool EnableAnsiOutput() { return true; }

void UseBinaryStdio() {}

void SurviveClosedOutput() { signal(SIGPIPE, SIG_IGN); }

bool StdoutReaderGone() {
  // A pipe's writing end reports an error condition once nobody can read it any more.
  pollfd output{STDOUT_FILENO, 0, 0};
  return poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
}

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

namespace {

// Lock-free, so the handler may touch it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction previousInt;
struct sigaction previousTerm;
struct sigaction previousPipe;

extern "C" void OnStopSignal(int) { stopRequested.store(true, std::memory_order_relaxed); }

}  // namespace

StopSignalScope::StopSignalScope() {
  stopRequested.store(false);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe);
}

StopSignalScope::~StopSignalScope() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
}

bool StopSignalScope::StopRequested() { return stopRequested.load(std::memory_order_relaxed); }

EventWait WaitForEvents(intptr_t descriptor, int timeoutMs) {
  // The stop signals are held back between the look at the flag and the wait, and let in only
  // inside ppoll, so that one arriving in between still ends the wait.
  sigset_t stops;
  sigset_t before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  EventWait result = EventWait::kStopped;
  if (!StopSignalScope::StopRequested()) {
    pollfd ready{static_cast<int>(descriptor), POLLIN, 0};
    timespec bound{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
    const int count = ppoll(&ready, 1, timeoutMs < 0 ? nullptr : &bound, &before);
    if (count > 0) {
      result = EventWait::kReady;
    } else if (count == 0) {
      result = EventWait::kTimedOut;
    } else {
      // Interrupted by a signal: Ctrl-C, or another one the caller waits out again.
      result = StopSignalScope::StopRequested() ? EventWait::kStopped : EventWait::kTimedOut;
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return result;
}

std::string OpenableLocation(const std::string& location) { return location; }

std::optional<std::string> WhyDeviceWontOpen(const std::string& location) {
  struct stat info {};
  if (stat(location.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return "no such file (is the board plugged in? `zelctl list` shows the boards found)";
    return std::string(std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) return "it is a directory, not a serial device";
  // The same open as the library's, so the reason is the one the library met.
  const int fd = open(location.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      return "permission denied: install the udev rule (share/zelport/60-zelport.rules, into "
             "/etc/udev/rules.d) and re-plug the board, or join the device's group";
    }
    if (error == EBUSY) return "in use by another program (it holds the device exclusively)";
    return std::string(std::strerror(error));
  }
  std::optional<std::string> why;
  if (isatty(fd) != 1) {
    why = "not a terminal: a board is a serial device (e.g. /dev/ttyACM0 or a zelsim pseudo-terminal)";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = "in use by another program (another zelctl, or a program that holds the board)";
  }
  close(fd);
  return why;
}

namespace {

// The words for a failed connection: one line per reason the system gives; any other reason is
// the system's own text. A connection that got no reply is reported with the library's bound,
// the time an open waits before it gives up.
std::string ConnectFailure(int error, const std::string& place) {
  switch (error) {
    case ECONNREFUSED: return place + " refused the connection (nothing accepts connections on that port)";
    case ETIMEDOUT:
      return "no reply from " + place + " within " + std::to_string(zel::kConnectBoundMs / 1000) + " s";
    case EHOSTUNREACH: return "no route to the host of " + place;
    case ENETUNREACH: return "the network of " + place + " cannot be reached";
    default: return "cannot connect to " + place + ": " + std::strerror(error);
  }
}

// 0 when a connection to the address was made within timeoutMs, else the reason's errno.
int TryConnect(const addrinfo& address, int timeoutMs) {
  const int fd =
      socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) return errno;
  int error = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    if (poll(&wait, 1, timeoutMs) <= 0) {
      error = ETIMEDOUT;
    } else {
      socklen_t length = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
  }
  close(fd);
  return error;
}

}  // namespace

std::optional<std::string> WhyPeerWontConnect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  const std::string place = host + ":" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The library's own bounded lookup: getaddrinfo alone may wait on a resolver for many seconds.
  addrinfo* found = zel::LookUpAddresses(host.c_str(), port, timeoutMs);
  if (found == nullptr) {
    return "the name " + host + " does not resolve (within " + std::to_string(zel::kConnectBoundMs / 1000) +
           " s)";
  }
  std::optional<std::string> why;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int error = left.count() > 0 ? TryConnect(*address, static_cast<int>(left.count())) : ETIMEDOUT;
    if (error == 0) {
      why.reset();
      break;
    }
    if (!why) why = ConnectFailure(error, place);  // the first address's reason
  }
  freeaddrinfo(found);
  return why;
}

namespace {

class PtyBoard final : public InProcessBoard {
 public:
  explicit PtyBoard(zel::sim::BoardOptions options) : board_(options) {}
  ~PtyBoard() override { board_.Stop(); }
  bool Start() { return board_.Start(); }
  std::string Location() const override { return board_.SlavePath(); }

 private:
  zel::sim::VirtualBoard board_;
};

}  // namespace

class PtyReplay final : public InProcessReplay {
 public:
  PtyReplay(std::shared_ptr<zel::replay::ReplayAnswers> answers, zel::sim::BoardOptions options)
      : answers_(std::move(answers)), board_(options) {}
  ~PtyReplay() override { board_.Stop(); }
  bool Start() { return board_.Start(); }
  std::string Location() const override { return board_.SlavePath(); }
  bool Followed(std::string& account) const override {
    const zel::replay::ReplaySummary summary = answers_->Summary();
    // A run that asked nothing replayed nothing: it did not follow the capture, it never met it.
    if (summary.requests == 0) {
      account = "the run made no requests of the board, so nothing was replayed (" +
                std::to_string(summary.recorded) + " requests in the capture)";
      return false;
    }
    account = summary.Text();
    return summary.Followed();
  }

 private:
  std::shared_ptr<zel::replay::ReplayAnswers> answers_;
  zel::sim::VirtualBoard board_;
};

std::unique_ptr<InProcessReplay> StartInProcessReplay(const std::string& capture,
                                                      std::vector<std::string>& notes, std::string& error) {
  auto session = std::make_shared<zel::replay::RecordedSession>();
  if (!zel::replay::LoadSessionFile(capture, std::nullopt, *session, error)) return nullptr;
  notes = session->notes;
  auto answers = std::make_shared<zel::replay::ReplayAnswers>(session, zel::replay::ReplaySettings{});
  zel::sim::BoardOptions options;
  options.answers = answers;
  auto board = std::make_unique<PtyReplay>(answers, options);
  if (!board->Start()) {
    error = "the replaying board could not start (no pseudo-terminal available)";
    return nullptr;
  }
  return board;
}

int RunProgram(const std::vector<std::string>& argv, std::string& error) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // The child reports a failed exec through this pipe; a successful exec closes it unwritten.
  // So "could not start" is never confused with a program that ran and exited 127.
  int execReport[2];
  if (pipe2(execReport, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return -1;
  }
  // While the program runs, Ctrl-C is its to handle; zelctl stays to report.
  StopSignalScope signals;
  const pid_t child = fork();
  if (child < 0) {
    error = std::strerror(errno);
    close(execReport[0]);
    close(execReport[1]);
    return -1;
  }
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execvp(arguments[0], arguments.data());
    const int execError = errno;
    (void)!write(execReport[1], &execError, sizeof execError);
    _exit(127);
  }
  close(execReport[1]);
  int execError = 0;
  ssize_t got = 0;
  do {
    got = read(execReport[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(execReport[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::strerror(errno);
      return -1;
    }
  }
  if (got == static_cast<ssize_t>(sizeof execError)) {
    error = std::strerror(execError);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::unique_ptr<InProcessBoard> StartInProcessBoard(std::string& error) {
  zel::sim::BoardOptions options;
  // Every word holds its own address, so what zelctl shows can be checked by eye.
  options.patternMemory = true;
  auto board = std::make_unique<PtyBoard>(options);
  if (!board->Start()) {
    error = "the virtual board could not start (no pseudo-terminal available)";
    return nullptr;
  }
  return board;
}

bool ManualPagesInstalled() { return true; }

std::string InstalledDocument(const std::string& name) {
  // Debian compresses a document over 4 KiB (read it with zless).
  std::vector<std::string> places = {"/usr/share/doc/zelport-tools/" + name,
                                     "/usr/share/doc/zelport-tools/" + name + ".gz"};
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string bin(self, static_cast<size_t>(length));
    bin.erase(bin.find_last_of('/') == std::string::npos ? 0 : bin.find_last_of('/'));
    places.insert(places.begin(), bin + "/../share/doc/zelport/" + name);
  }
  for (const std::string& place : places) {
    if (access(place.c_str(), R_OK) == 0) return place;
  }
  return "docs/" + name + " in zelport's sources";
}

std::string DisplayedLocation(const std::string& location) { return location; }

}  // namespace zelctl
