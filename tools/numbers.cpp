/*
 * Strict parsers for numbers and byte strings given as text. Each one accepts the whole text or
 * returns false, and writes its output parameter only on success, so a caller's earlier value
 * survives bad input.
 */
#include "numbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zelctl {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
  unsigned base = 10;
  // A bare "0x" is too short to count as a prefix; it is read as decimal and refused at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    const int digit = DigitValue(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    // Refuse before the multiplication can wrap, so huge inputs never pass as small ones.
    if (static_cast<uint64_t>(digit) > max || result > (max - static_cast<uint64_t>(digit)) / base) {
      return false;
    }
    // The check above keeps this at or below max. With max 255, "256" stops at its 6, because 25
    // is more than (255 - 6) / 10 = 24.
    result = result * base + static_cast<uint64_t>(digit);
  }
  value = result;
  return true;
}

bool ParseSeconds(std::string_view text, double& seconds) {
  if (text.empty() || text.size() > 32) return false;
  for (char ch : text) {
    // Keeps out forms strtod would accept: signs, exponents, "inf", "nan" and leading spaces.
    if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != '.') return false;
  }
  const std::string copy(text);
  char* end = nullptr;
  const double parsed = std::strtod(copy.c_str(), &end);
  // strtod stops early on "1.2.3" and reads nothing from ".", so the end pointer refuses both.
  if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) return false;
  seconds = parsed;
  return true;
}

bool ParseHexBytes8(std::string_view text, std::array<uint8_t, 8>& bytes) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::array<uint8_t, 8> result{};
  size_t count = 0;
  int high = -1;
  for (char c : text) {
    if (c == ':' || c == '-' || c == ' ' || c == '_') {
      if (high >= 0) return false;  // a separator may not split a byte
      continue;
    }
    const int digit = DigitValue(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
      continue;
    }
    // Eight bytes are already stored, so a ninth is refused before it could be written past the
    // array.
    if (count == result.size()) return false;
    result[count++] = static_cast<uint8_t>(high << 4 | digit);
    high = -1;
  }
  // Fewer than eight bytes, or a lone last digit, is refused.
  if (count != result.size() || high >= 0) return false;
  bytes = result;
  return true;
}

}  // namespace zelctl
