/*
 * Redraws one line of standard error in place: Update returns to its start and overwrites it, and
 * Finish, which the destructor also calls, erases it.
 */
#include "progress_bar.h"

#include <cstdio>

namespace zelctl {
namespace {
constexpr size_t kBarWidth = 30;
}

// A zero total disables the bar, so the divisions in Update never divide by zero.
ProgressBar::ProgressBar(bool enabled, std::string label, size_t total)
    : enabled_(enabled && total > 0), label_(std::move(label)), total_(total) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(size_t done) {
  if (!enabled_) return;
  if (done > total_) done = total_;
  const size_t filled = done * kBarWidth / total_;
  std::string bar(filled, '#');
  bar.append(kBarWidth - filled, '.');
  std::fprintf(stderr, "\r%s [%s] %3zu%%", label_.c_str(), bar.c_str(), done * 100 / total_);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace zelctl
