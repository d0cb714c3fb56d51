// Wakes the serving thread out of its poll: a non-blocking pipe whose read end is polled.
#pragma once

namespace zel::sim {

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

}  // namespace zel::sim
