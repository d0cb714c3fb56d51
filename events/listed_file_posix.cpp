// SPDX-License-Identifier: MIT
// Listed files off Windows: a device path arrives and leaves with its file; a COM name names
// nothing here, so it is present from the start, as a network location is.
#include <filesystem>

#include "listed_file.h"
#include "location.h"

namespace zel::events {

bool IsWatchedFile(const std::string& location) {
  return ParseLocation(location.c_str()).kind == LocationKind::Device && !IsComName(location);
}

bool FileIsPresent(const std::string& location) {
  std::error_code ec;
  return std::filesystem::exists(location, ec) && !ec;
}

}  // namespace zel::events
