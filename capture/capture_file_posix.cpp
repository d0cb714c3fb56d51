// SPDX-License-Identifier: MIT
// The capture file on POSIX: open(O_APPEND | O_NONBLOCK) and flock, which locks the open file, so
// the lock goes with the descriptor and ends with it (also when the process dies). Every process
// that uses the library takes the lock before it writes a byte.
//
// O_NONBLOCK keeps every step from waiting on a pipe: opening a FIFO that no process reads fails
// at once (ENXIO) instead of waiting for a reader, and a write to a full pipe returns EAGAIN, so
// the writer waits for room with poll() and a bound. Regular files ignore the flag.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "capture_file.h"

namespace zel {

struct CaptureFile {
  int fd;
};

CaptureOpen OpenCaptureFile(const std::string& path, CaptureFile** file, std::string* reason) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    *reason = errno == ENXIO ? "it is a pipe that no process reads" : std::strerror(errno);
    return CaptureOpen::kFailed;
  }
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool busy = errno == EWOULDBLOCK;
    *reason = busy ? "another process is writing it" : std::strerror(errno);
    close(fd);
    return busy ? CaptureOpen::kBusy : CaptureOpen::kFailed;
  }
  // Emptied only now that the lock is held, so a file another process writes is never cut. A
  // device or a pipe cannot be cut and needs no cutting.
  if (ftruncate(fd, 0) != 0 && errno != EINVAL) {
    *reason = std::strerror(errno);
    close(fd);
    return CaptureOpen::kFailed;
  }
  *file = new (std::nothrow) CaptureFile{fd};
  if (*file == nullptr) {
    *reason = "out of memory";
    close(fd);
    return CaptureOpen::kFailed;
  }
  return CaptureOpen::kOpened;
}

namespace {

bool SigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// The write that met EPIPE raised SIGPIPE for this thread, where it is blocked: it is taken here
// so it never reaches the process. One that was pending before the write was someone else's and
// stays.
void ConsumeOwnSigpipe(bool pendingBefore) {
  if (pendingBefore) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec now{0, 0};
  while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
  }
}

}  // namespace

int64_t WriteCaptureFile(CaptureFile* file, const uint8_t* bytes, size_t length, uint32_t waitMs,
                         std::string* reason) {
  bool waited = false;
  for (;;) {
    const bool pipePending = SigpipePending();
    const ssize_t wrote = write(file->fd, bytes, length);
    if (wrote > 0) return wrote;
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waited) return 0;
      pollfd room{file->fd, POLLOUT, 0};
      // An error or hang-up ends the wait too; the next write says which.
      if (poll(&room, 1, static_cast<int>(waitMs)) < 0 && errno != EINTR) return 0;
      waited = true;
      continue;
    }
    if (wrote < 0 && errno == EPIPE) ConsumeOwnSigpipe(pipePending);
    *reason = wrote < 0 ? std::strerror(errno) : "nothing could be written";
    return -1;
  }
}

bool TruncateCaptureFile(CaptureFile* file, uint64_t length) {
  return ftruncate(file->fd, static_cast<off_t>(length)) == 0;
}

void CloseCaptureFile(CaptureFile* file) {
  close(file->fd);
  delete file;
}

void PrepareCaptureWriterThread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void KeepCaptureCodeLoaded() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&KeepCaptureCodeLoaded), &self) == 0 || self.dli_fname == nullptr)
    return;
  // RTLD_NOLOAD finds the copy already mapped; RTLD_NODELETE keeps it mapped past dlclose.
  (void)dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

void FlushCapturesAtExit(void (*flush)()) { (void)std::atexit(flush); }

// The drain after the writer is gone happens only in a Windows DLL; here the exit flush runs
// while the writer still does, so these are never called and write nothing.
bool CaptureFileIsPositional(CaptureFile*) { return false; }
bool WriteCaptureFileAt(CaptureFile*, uint64_t, const uint8_t*, size_t,
                        std::chrono::steady_clock::time_point) {
  return false;
}
void ReportTraceFileAtProcessEnd(const char*, const char*) {}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool TraceVariable(std::string* value) {
  const char* text = std::getenv("ZELPORT_TRACE");
  if (text == nullptr || text[0] == '\0') return false;
  *value = text;
  return true;
}

}  // namespace zel
