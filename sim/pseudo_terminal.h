// SPDX-License-Identifier: MIT
// The parts of a pseudo-terminal line (pseudo_terminal_line_linux.cpp): the master side of a
// pseudo-terminal, whose slave side is the serial port the library opens; a pipe that wakes the
// serving thread out of its poll; and a watch that tells the serving thread when someone opens the
// slave.
//
// The serving thread sleeps while nobody holds the slave (the master then reports a hang-up at
// once, and polling it would spin) and wakes on the watch. A system without a way to watch for
// opens can implement SlaveOpenWatch::Watch() as `return false`: the board then looks again after
// a short pause.
#pragma once

#include <string>

namespace zel::sim {

class PtyMaster {
 public:
  PtyMaster() = default;
  ~PtyMaster() { Close(); }
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  // Makes a new pseudo-terminal with raw line settings and a non-blocking master. False on failure.
  bool Open();
  void Close();
  int Descriptor() const { return fd_; }
  const std::string& SlavePath() const { return slavePath_; }

 private:
  int fd_ = -1;
  std::string slavePath_;
};

// A non-blocking pipe whose read end the serving thread polls.
class WakePipe {
 public:
  WakePipe() = default;
  ~WakePipe() { Close(); }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  bool Open();
  void Close();
  int ReadDescriptor() const { return fds_[0]; }
  // Safe from any thread; a full pipe already means "wake up".
  void Notify() const;
  void Drain() const;

 private:
  int fds_[2] = {-1, -1};
};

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
