/*
 * Builds each string afresh from its arguments, with no state kept between calls.
 */
#include "text_format.h"

#include <cstdio>

namespace zelctl {

std::string Hex(uint32_t value, int digits) {
  // Room for 15 characters and the terminator, so digits can be at most 13 before snprintf cuts
  // the text.
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string HexBytes(std::span<const uint8_t> bytes, char separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && separator != '\0') text += separator;
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string LibraryVersionText(int32_t packed) {
  // For example, 0x123 gives "1.2.3".
  const auto bits = static_cast<uint32_t>(packed);
  return std::to_string((bits >> 8) & 0xFF) + "." + std::to_string((bits >> 4) & 0x0F) + "." +
         std::to_string(bits & 0x0F);
}

std::string JsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the control-character
    // test below; as unsigned they are copied unchanged, which keeps UTF-8 intact.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace zelctl
