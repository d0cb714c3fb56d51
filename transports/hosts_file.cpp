// SPDX-License-Identifier: MIT
#include "hosts_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace zel {
namespace {

// Scans a hosts file through a fixed buffer, cutting each piece read at '#' and peeling words off
// its front; the first word is passed over and later ones are compared with the wanted name until
// one matches.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which a byte above 0x7F can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool HostsFileLists(const char* path, const char* host) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  bool found = false;
  char text[1024];
  while (!found && std::fgets(text, sizeof text, file) != nullptr) {
    std::string_view line(text);
    line = line.substr(0, line.find('#'));
    // Each line: an address, then its names; the address is skipped.
    bool address = true;
    while (!line.empty() && !found) {
      size_t start = 0;
      while (start < line.size() && IsSpace(line[start])) ++start;
      size_t end = start;
      while (end < line.size() && !IsSpace(line[end])) ++end;
      const std::string_view word = line.substr(start, end - start);
      line.remove_prefix(end);
      // Trailing blanks leave an empty word here, as does a blank or comment-only line, and that
      // ends the line.
      if (word.empty()) break;
      if (!address) found = SameName(word, host);
      address = false;
    }
  }
  std::fclose(file);
  return found;
}

}  // namespace zel
