// A progress bar on standard error for long block transfers. It draws only when standard error
// is a terminal, so scripts and logs never see it.
#pragma once

#include <cstddef>
#include <string>

namespace zelctl {

class ProgressBar {
 public:
  // `enabled` false makes every call a no-op (small transfers, or no terminal).
  ProgressBar(bool enabled, std::string label, size_t total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(size_t done);
  // Erases the bar so that later output starts on a clean line.
  void Finish();

 private:
  bool enabled_;
  std::string label_;
  size_t total_;
  bool drawn_ = false;
};

}  // namespace zelctl
