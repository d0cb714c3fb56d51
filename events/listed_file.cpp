// SPDX-License-Identifier: MIT
#include "listed_file.h"

#include <cctype>

namespace zel::events {

// Accepts COM in any case plus digits only, after an optional prefix: \\.\com12 passes, COM7x does
// not.
bool IsComName(const std::string& location) {
  std::string text = location;
  if (text.rfind("\\\\.\\", 0) == 0) text.erase(0, 4);
  // Three letters and a digit at least, which also keeps the fixed indexes below in range.
  if (text.size() < 4) return false;
  for (size_t i = 0; i < 3; ++i)
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  if (text.compare(0, 3, "COM") != 0) return false;
  for (size_t i = 3; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

}  // namespace zel::events
