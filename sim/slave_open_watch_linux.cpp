/*
 * Turns opens of one path into a readable inotify descriptor, which stays readable until Drain
 * empties it.
 */
#include "slave_open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace zel::sim {

bool SlaveOpenWatch::Watch(const std::string& slavePath) {
  Close();
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  if (inotify_add_watch(fd_, slavePath.c_str(), IN_OPEN) < 0) {
    Close();
    return false;
  }
  return true;
}

void SlaveOpenWatch::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SlaveOpenWatch::Drain() const {
  alignas(inotify_event) char events[1024];
  // The descriptor is non-blocking, so read returns -1 once the queue is empty.
  while (fd_ >= 0 && read(fd_, events, sizeof events) > 0) {
  }
}

}  // namespace zel::sim
