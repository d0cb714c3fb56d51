// SPDX-License-Identifier: MIT
#include "listed_locations.h"

#include <cstdlib>
#include <string_view>

namespace zel {
namespace {

// Only spaces go, a tab stays; the result is a view into the caller's text and must not outlive
// it.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> SplitLocations(const char* text) {
  std::vector<std::string> locations;
  if (text == nullptr) return locations;
  std::string_view rest(text);
  for (;;) {
    const size_t end = rest.find(';');
    // Without a further ';', end is npos and substr takes all that remains.
    const std::string_view entry = TrimBlanks(rest.substr(0, end));
    if (!entry.empty()) locations.emplace_back(entry);
    // Leaving here matters: npos + 1 wraps to 0, so the last entry would repeat forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return locations;
}

std::vector<std::string> ListedLocations() { return SplitLocations(std::getenv(kListedLocationsVariable)); }

bool ScanMachineBoards() {
  const char* value = std::getenv(kScanMachineVariable);
  // Null is tested first because a string_view cannot be built from it; "00" still scans.
  return value == nullptr || TrimBlanks(value) != "0";
}

}  // namespace zel
