// Tells the serving thread that someone opened the slave side, so that it can sleep while nobody
// holds the slave (the master then reports a hang-up at once, and polling it would spin).
// Each system watches in its own way: slave_open_watch_linux.cpp uses inotify. A system without
// a way can implement Watch() as `return false`: the board then looks again after a short pause.
#pragma once

#include <string>

namespace zel::sim {

class SlaveOpenWatch {
 public:
  SlaveOpenWatch() = default;
  ~SlaveOpenWatch() { Close(); }
  SlaveOpenWatch(const SlaveOpenWatch&) = delete;
  SlaveOpenWatch& operator=(const SlaveOpenWatch&) = delete;

  // Starts watching the slave's device node; false when the system cannot watch it.
  bool Watch(const std::string& slavePath);
  void Close();
  // Readable after an open of the slave; -1 when not watching.
  int Descriptor() const { return fd_; }
  void Drain() const;

 private:
  int fd_ = -1;
};

}  // namespace zel::sim
