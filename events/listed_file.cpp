// SPDX-License-Identifier: MIT
#include "listed_file.h"

#include <cctype>
#include <filesystem>

#include "location.h"

namespace zel::events {
namespace {

// COM7 or \\.\COM7, any case: a Windows port name, which the Windows source watches its own way.
bool IsComName(std::string text) {
  if (text.rfind("\\\\.\\", 0) == 0) text.erase(0, 4);
  if (text.size() < 4) return false;
  for (size_t i = 0; i < 3; ++i)
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  if (text.compare(0, 3, "COM") != 0) return false;
  for (size_t i = 3; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

}  // namespace

bool IsWatchedFile(const std::string& location) {
  return ParseLocation(location.c_str()).kind == LocationKind::Device && !IsComName(location);
}

bool FileIsPresent(const std::string& location) {
  std::error_code ec;
  return std::filesystem::exists(location, ec) && !ec;
}

}  // namespace zel::events
