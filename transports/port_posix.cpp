// SPDX-License-Identifier: MIT
// The port seam on POSIX systems: a terminal device driven through termios, events made of pipes
// that poll() can watch beside the port, pthreads and CLOCK_MONOTONIC. Only POSIX interfaces are
// used here, apart from the terminal claim (flock, TIOCEXCL) and FIONREAD, which every Unix has.
//
// An event is a non-blocking pipe, so that it serves every POSIX system (an eventfd is Linux
// only): signalling writes a byte and the wait that sees it drains the pipe. The handle carries
// both descriptors: the read end (polled) in the low 32 bits, the write end in the high 32 bits.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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

static_assert(sizeof(EventHandle) >= 8, "an event handle carries both ends of its pipe");

int ReadEnd(EventHandle event) { return static_cast<int>(event & 0xFFFFFFFF); }
int WriteEnd(EventHandle event) { return static_cast<int>(event >> 32); }

// Resets an event; true when it was signalled. Signals pile up as bytes, so all are read.
bool ConsumeEvent(EventHandle event) {
  uint8_t bytes[64];
  bool signalled = false;
  for (;;) {
    const ssize_t got = read(ReadEnd(event), bytes, sizeof bytes);
    if (got > 0) {
      signalled = true;
      if (static_cast<size_t>(got) < sizeof bytes) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return signalled;
  }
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
  pollfd fds[2] = {{ReadEnd(stop), POLLIN, 0}, {Fd(port), POLLIN, 0}};
  const int ready = PollFor(fds, 2, timeoutMs);
  if (ready < 0) return kWaitFailed;
  if (ready == 0) return kWaitTimedOut;
  if ((fds[0].revents & POLLIN) && ConsumeEvent(stop)) return kWaitSignalled;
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
  int ends[2];
  if (pipe(ends) != 0) return kNoEvent;
  for (const int fd : ends) {
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      close(ends[0]);
      close(ends[1]);
      return kNoEvent;
    }
  }
  return static_cast<EventHandle>(static_cast<uint64_t>(ends[1]) << 32 | static_cast<uint32_t>(ends[0]));
}

void SignalEvent(EventHandle event) {
  const uint8_t one = 1;
  // A full pipe (never reached) already reads as signalled.
  for (;;) {
    if (write(WriteEnd(event), &one, 1) >= 0 || errno != EINTR) return;
  }
}

WaitResult WaitEvent(EventHandle event, uint32_t timeoutMs) {
  const int fd = ReadEnd(event);
  const int64_t deadline = timeoutMs == kWaitForever ? 0 : MonotonicMs() + timeoutMs;
  uint32_t wait = timeoutMs;
  for (;;) {
    pollfd fds{fd, POLLIN, 0};
    const int ready = PollFor(&fds, 1, wait);
    if (ready < 0 || (fds.revents & (POLLERR | POLLNVAL))) return kWaitFailed;
    if (ready > 0 && ConsumeEvent(event)) return kWaitSignalled;
    if (timeoutMs == kWaitForever) continue;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0 || ready == 0) return kWaitTimedOut;
    wait = static_cast<uint32_t>(left);
  }
}

void CloseEvent(EventHandle event) {
  close(ReadEnd(event));
  close(WriteEnd(event));
}

// --- threads ---

// A thread and what its waiters need: POSIX has no join with a time limit, so the thread notes its
// end under a lock and a condition variable on the monotonic clock carries the wait. The record
// lives until the thread has been joined.
struct ThreadRecord {
  ThreadMain main;
  void* argument;
  pthread_t thread{};
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ended{};
  bool done = false;
};

void* RunThread(void* raw) {
  auto* record = static_cast<ThreadRecord*>(raw);
  record->main(record->argument);
  pthread_mutex_lock(&record->lock);
  record->done = true;
  pthread_cond_broadcast(&record->ended);
  pthread_mutex_unlock(&record->lock);
  return nullptr;
}

ThreadRecord* RecordOf(ThreadHandle thread) { return reinterpret_cast<ThreadRecord*>(thread); }

void ReleaseThread(ThreadRecord* record) {
  pthread_join(record->thread, nullptr);
  pthread_cond_destroy(&record->ended);
  pthread_mutex_destroy(&record->lock);
  delete record;
}

ThreadHandle StartThread(ThreadMain main, void* argument) {
  auto* record = new (std::nothrow) ThreadRecord{main, argument};
  if (record == nullptr) return kNoThread;
  pthread_condattr_t attributes;
  bool made = pthread_condattr_init(&attributes) == 0;
  if (made) {
    made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
           pthread_cond_init(&record->ended, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
  }
  if (!made) {
    delete record;
    return kNoThread;
  }
  if (pthread_create(&record->thread, nullptr, &RunThread, record) != 0) {
    pthread_cond_destroy(&record->ended);
    delete record;
    return kNoThread;
  }
  return reinterpret_cast<ThreadHandle>(record);
}

WaitResult WaitThreadEnd(ThreadHandle thread, uint32_t timeoutMs) {
  ThreadRecord* record = RecordOf(thread);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&record->lock);
  int waited = 0;
  while (!record->done && waited == 0)
    waited = pthread_cond_timedwait(&record->ended, &record->lock, &deadline);
  const bool done = record->done;
  pthread_mutex_unlock(&record->lock);
  if (!done) return waited == ETIMEDOUT ? kWaitTimedOut : kWaitFailed;
  ReleaseThread(record);
  return kWaitSignalled;
}

void JoinThread(ThreadHandle thread) { ReleaseThread(RecordOf(thread)); }

// --- time ---

int64_t CounterFrequency() { return 1000000000; }

int64_t CounterNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr SerialPlatform kPosixSerial = {
    &OpenPort,   &SetNoEvents, &SetZeroTimeouts, &SetLine,     &BytesQueued,      &ReadNow,
    &WriteAll,   &ClosePort,   &WaitReadable,    &CreateEvent, &SignalEvent,      &WaitEvent,
    &CloseEvent, &StartThread, &WaitThreadEnd,   &JoinThread,  &CounterFrequency, &CounterNow,
};

}  // namespace

const SerialPlatform& PlatformSerial() { return kPosixSerial; }

}  // namespace zel
