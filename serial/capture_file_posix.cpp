// The capture file on POSIX: open(O_APPEND) and flock, which locks the open file, so the lock
// goes with the descriptor and ends with it (also when the process dies). Every process that
// uses the library takes the lock before it writes a byte.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "capture_file.h"

namespace zel {

CaptureOpen OpenCaptureFile(const std::string& path, CaptureFileHandle* file, std::string* reason) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    *reason = std::strerror(errno);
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
  *file = fd;
  return CaptureOpen::kOpened;
}

bool AppendCaptureFile(CaptureFileHandle file, const uint8_t* bytes, size_t length, std::string* reason) {
  while (length > 0) {
    const ssize_t wrote = write(static_cast<int>(file), bytes, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      *reason = wrote < 0 ? std::strerror(errno) : "nothing could be written";
      return false;
    }
    bytes += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

void CloseCaptureFile(CaptureFileHandle file) { close(static_cast<int>(file)); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool TraceVariable(std::string* value) {
  const char* text = std::getenv("ZELPORT_TRACE");
  if (text == nullptr || text[0] == '\0') return false;
  *value = text;
  return true;
}

}  // namespace zel
