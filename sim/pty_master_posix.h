// The master side of a pseudo-terminal: the board's end of the line. The slave side is the
// board's serial port as the library sees it.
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

}  // namespace zel::sim
