// SPDX-License-Identifier: MIT
#include "counted_boards.h"

#include <cstring>
#include <optional>
#include <utility>

namespace zel {
namespace {

// Allocated at a count only, never by an open or an exchange; freed when the thread ends.
thread_local std::optional<std::vector<std::string>> countedBoards;

}  // namespace

bool CountsPerThreadFor(const char* value) noexcept {
  return value != nullptr && std::strcmp(value, "thread") == 0;
}

bool CountsPerThread() noexcept {
  static const bool perThread = ReadCountsPerThread();
  return perThread;
}

void KeepCountedBoards(std::vector<std::string> locations) noexcept { countedBoards = std::move(locations); }

const std::vector<std::string>* CountedBoards() noexcept {
  return countedBoards.has_value() ? &*countedBoards : nullptr;
}

}  // namespace zel
