// The port seam on Linux (and other POSIX systems): a terminal device driven through termios,
// eventfd events that poll() can watch beside the port, pthreads and CLOCK_MONOTONIC.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <new>

#include "port_seam.h"
#include "termios_line_posix.h"

namespace zel {
namespace {

// How long one write may stall on a full output queue before the frame counts as not written.
constexpr int kWriteStallMs = 1000;

int PollTimeout(uint32_t timeoutMs) {
  if (timeoutMs == kWaitForever) return -1;
  return timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
}

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// poll() that restarts after signals with the time that is left. Returns poll's result.
int PollFor(pollfd* fds, nfds_t count, uint32_t timeoutMs) {
  const int64_t deadline = timeoutMs == kWaitForever ? 0 : MonotonicMs() + timeoutMs;
  int wait = PollTimeout(timeoutMs);
  for (;;) {
    const int ready = poll(fds, count, wait);
    if (ready >= 0 || errno != EINTR) return ready;
    if (timeoutMs != kWaitForever) {
      const int64_t left = deadline - MonotonicMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
  }
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Resets an eventfd; true when it was signalled.
bool ConsumeEvent(int fd) {
  uint64_t count = 0;
  return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

// --- port ---

PortHandle OpenPort(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kInvalidPort;
  // Nobody else may use the board while it is open here: a second open of the same device, in
  // this process or another, finds the lock taken (TIOCEXCL alone does not stop root).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return kInvalidPort;
  }
  return fd;
}

// "No port events" has no termios counterpart; on Linux this step claims the line instead:
// TIOCEXCL refuses further opens of the terminal and the flush drops bytes that were queued
// before this connection existed.
bool SetNoEvents(PortHandle port) {
  const int fd = Fd(port);
  const bool exclusive = ioctl(fd, TIOCEXCL) == 0;
  const bool flushed = tcflush(fd, TCIOFLUSH) == 0;
  return exclusive && flushed;
}

// "No read or write timeouts": reads return at once with what is queued (VMIN = VTIME = 0).
bool SetZeroTimeouts(PortHandle port) {
  termios tio{};
  if (tcgetattr(Fd(port), &tio) != 0) return false;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return tcsetattr(Fd(port), TCSANOW, &tio) == 0;
}

// Everything else of the line (termios_line_posix.cpp), then DTR and RTS dropped.
bool SetLine(PortHandle port, const LineSettings& settings) {
  const int fd = Fd(port);
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  // A speed or byte size the terminal cannot take fails here, as the line settings would.
  if (!ApplyLineSettings(tio, settings)) return false;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
  // A pseudo-terminal has no modem lines; its refusal is no failure of the line settings.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(fd, TIOCMBIC, &lines);
  return true;
}

int32_t BytesQueued(PortHandle port) {
  int queued = 0;
  if (ioctl(Fd(port), FIONREAD, &queued) != 0) return -1;
  return queued;
}

int32_t ReadNow(PortHandle port, uint8_t* buffer, uint32_t capacity) {
  for (;;) {
    const ssize_t got = read(Fd(port), buffer, capacity);
    if (got >= 0) return static_cast<int32_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;  // EIO, ENXIO: the device is gone
  }
}

bool WriteAll(PortHandle port, const uint8_t* bytes, size_t length) {
  const int fd = Fd(port);
  size_t done = 0;
  while (done < length) {
    const ssize_t put = write(fd, bytes + done, length - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The descriptor does not block; wait for room like a synchronous write would.
      pollfd writable{fd, POLLOUT, 0};
      if (PollFor(&writable, 1, kWriteStallMs) <= 0 || (writable.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return false;
      continue;
    }
    return false;
  }
  return true;
}

void ClosePort(PortHandle port) {
  const int fd = Fd(port);
  // Clear the exclusive mark so the terminal can be opened again once this connection is gone.
  (void)ioctl(fd, TIOCNXCL);
  close(fd);
}

WaitResult WaitReadable(PortHandle port, EventHandle stop, uint32_t timeoutMs) {
  pollfd fds[2] = {{Fd(stop), POLLIN, 0}, {Fd(port), POLLIN, 0}};
  const int ready = PollFor(fds, 2, timeoutMs);
  if (ready < 0) return kWaitFailed;
  if (ready == 0) return kWaitTimedOut;
  if ((fds[0].revents & POLLIN) && ConsumeEvent(Fd(stop))) return kWaitSignalled;
  if (fds[0].revents & (POLLERR | POLLNVAL)) return kWaitFailed;
  const short portEvents = fds[1].revents;
  if (portEvents & (POLLHUP | POLLERR | POLLNVAL)) {
    // A hung-up terminal also reports POLLIN; bytes still queued are read before it counts as gone.
    return BytesQueued(port) > 0 ? kWaitReadable : kWaitHangUp;
  }
  if (portEvents & POLLIN) return kWaitReadable;
  return kWaitTimedOut;
}

// --- events ---

EventHandle CreateEvent(bool /*manualReset*/) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd < 0 ? kNoEvent : fd;
}

void SignalEvent(EventHandle event) {
  const uint64_t one = 1;
  // A full counter (never reached) already reads as signalled.
  (void)!write(Fd(event), &one, sizeof one);
}

WaitResult WaitEvent(EventHandle event, uint32_t timeoutMs) {
  const int fd = Fd(event);
  const int64_t deadline = timeoutMs == kWaitForever ? 0 : MonotonicMs() + timeoutMs;
  uint32_t wait = timeoutMs;
  for (;;) {
    pollfd fds{fd, POLLIN, 0};
    const int ready = PollFor(&fds, 1, wait);
    if (ready < 0 || (fds.revents & (POLLERR | POLLNVAL))) return kWaitFailed;
    if (ready > 0 && ConsumeEvent(fd)) return kWaitSignalled;
    if (timeoutMs == kWaitForever) continue;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0 || ready == 0) return kWaitTimedOut;
    wait = static_cast<uint32_t>(left);
  }
}

void CloseEvent(EventHandle event) { close(Fd(event)); }

// --- threads ---

struct ThreadStart {
  ThreadMain main;
  void* argument;
};

void* RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.main(start.argument);
  return nullptr;
}

static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a pthread_t fits a thread handle");

ThreadHandle StartThread(ThreadMain main, void* argument) {
  auto* start = new (std::nothrow) ThreadStart{main, argument};
  if (start == nullptr) return kNoThread;
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, &RunThread, start) != 0) {
    delete start;
    return kNoThread;
  }
  return static_cast<ThreadHandle>(thread);
}

WaitResult WaitThreadEnd(ThreadHandle thread, uint32_t timeoutMs) {
  // pthread_timedjoin_np takes a CLOCK_REALTIME deadline; a clock step only changes how long
  // this waits, and a thread still running is joined without limit afterwards anyway.
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  const int result = pthread_timedjoin_np(static_cast<pthread_t>(thread), nullptr, &deadline);
  if (result == 0) return kWaitSignalled;
  return result == ETIMEDOUT ? kWaitTimedOut : kWaitFailed;
}

void JoinThread(ThreadHandle thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

// --- time ---

int64_t CounterFrequency() { return 1000000000; }

int64_t CounterNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr SerialPlatform kPosixSerial = {
    &OpenPort,   &SetNoEvents, &SetZeroTimeouts, &SetLine,     &BytesQueued,   &ReadNow,
    &WriteAll,   &ClosePort,   &WaitReadable,    &CreateEvent, &SignalEvent,   &WaitEvent,
    &CloseEvent, &StartThread, &WaitThreadEnd,   &JoinThread,  &CounterFrequency, &CounterNow,
};

}  // namespace

const SerialPlatform& PlatformSerial() { return kPosixSerial; }

}  // namespace zel
