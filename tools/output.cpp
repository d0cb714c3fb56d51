// SPDX-License-Identifier: MIT
#include "output.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <vector>

#include "zelport.h"

namespace zelctl {

// --- text ---

std::string Hex(uint32_t value, int digits) {
  // `digits` is a minimum width, not a limit: Hex(0x12345, 4) gives 0x12345. The buffer holds the
  // prefix, up to 13 digits and the terminator; snprintf cuts off anything longer instead of
  // running past the end.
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
  // Unsigned, so that the shifts below work on plain bits even if the packed value were negative.
  // Example: 0x123 splits into 1, 2 and 3 and gives "1.2.3".
  const auto bits = static_cast<uint32_t>(packed);
  return std::to_string((bits >> 8) & 0xFF) + "." + std::to_string((bits >> 4) & 0x0F) + "." +
         std::to_string(bits & 0x0F);
}

std::string LibraryVersion() { return LibraryVersionText(ZelGetVersion()); }

std::string FirmwareText(int32_t version) {
  // Only a negative number stands for no version; 0 is a version and shows as 0x000.
  return version < 0 ? std::string("-") : Hex(static_cast<uint32_t>(version), 3);
}

void WriteHexDump(std::ostream& out, uint32_t firstAddress, std::span<const uint8_t> bytes,
                  std::string_view indent) {
  // Empty input writes no line at all. The last line may be short, so its length is the smaller of
  // a full line and what remains.
  for (size_t offset = 0; offset < bytes.size(); offset += kHexDumpBytesPerLine) {
    const std::span<const uint8_t> line =
        bytes.subspan(offset, std::min(kHexDumpBytesPerLine, bytes.size() - offset));
    std::string text = Hex(firstAddress + static_cast<uint32_t>(offset), 4) + "  ";
    std::string printable;
    // Runs over all 16 columns even when the line has fewer bytes, with one extra space before the
    // ninth, so that the text column starts at the same place on each line.
    for (size_t i = 0; i < kHexDumpBytesPerLine; ++i) {
      if (i == kHexDumpBytesPerLine / 2) text += ' ';
      if (i < line.size()) {
        text += HexBytes(line.subspan(i, 1));
        text += ' ';
        const uint8_t byte = line[i];
        printable += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
      } else {
        text += "   ";  // keeps the text column in place on a short last line
      }
    }
    out << indent << text << " |" << printable << "|\n";
  }
}

void WriteWordDump(std::ostream& out, uint32_t firstAddress, std::span<const uint8_t> bytes) {
  char word[8];
  for (size_t offset = 0; offset < bytes.size(); offset += kWordDumpBytesPerLine) {
    const std::span<const uint8_t> line =
        bytes.subspan(offset, std::min(kWordDumpBytesPerLine, bytes.size() - offset));
    std::string text = Hex(firstAddress + static_cast<uint32_t>(offset), 4) + "  " + HexBytes(line);
    // HexBytes puts no separator after the last byte, so each missing byte takes three columns: 3
    // bytes fill 8 columns, and 5 times 3 spaces bring that to the 23 of a full line.
    text.append((kWordDumpBytesPerLine - line.size()) * 3, ' ');
    text += "   words";
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
      // The byte at the lower address is the low half: 34 12 in memory prints as 1234. Testing i +
      // 1 in the loop keeps the second byte of the pair inside the line.
      std::snprintf(word, sizeof word, " %04X", static_cast<unsigned>(line[i] | line[i + 1] << 8));
      text += word;
    }
    // The text column stays in place on a short last line.
    text.append((kWordDumpBytesPerLine - line.size()) / 2 * 5, ' ');
    text += "  |";
    for (const uint8_t byte : line) text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    out << text << "|\n";
  }
}

namespace {

// The length of the well-formed UTF-8 character at text[at] (overlong forms, surrogates and
// code points above U+10FFFF are not), with its code point; 0 when the byte there starts none.
size_t Utf8Character(std::string_view text, size_t at, uint32_t& codePoint) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers. The
  // caller must pass `at` below text.size(), since the lead byte is read without a check; both
  // callers' loops ensure it.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  size_t length = 0;
  // The smallest code point that needs this many bytes; anything below it at the end is an
  // overlong form.
  uint32_t least = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; in the same
  // way, leads above 0xF4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // A character cut off by the end of the text counts as malformed, and the loop below never reads
  // past the end.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    codePoint = codePoint << 6 | (byte(at + i) & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, ED A0 80 to the surrogate
  // 0xD800, and F4 90 80 80 to 0x110000.
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
  // Room for the longest escape in use, a backslash, u and four digits, plus the terminator.
  // `format` goes to snprintf as it is, so pass only literals that take one unsigned value.
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8Character(text, at, codePoint);
    if (length == 0) {
      AppendEscape(shown, "\\x%02X", static_cast<unsigned char>(text[at]));
      // Steps over one byte, not the whole broken sequence, so that valid text right after it
      // survives: E2 82 41 becomes \xE2\x82A.
      at += 1;
      continue;
    }
    if (codePoint == '\\') {
      shown += "\\\\";
    } else if (codePoint < 0x20 || codePoint == 0x7F) {
      AppendEscape(shown, "\\x%02X", codePoint);
    } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
      AppendEscape(shown, "\\u%04X", codePoint);
    } else {
      shown.append(text.substr(at, length));
    }
    at += length;
  }
  return shown;
}

// --- JSON ---

std::string JsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8Character(text, at, codePoint);
    if (length == 0) {
      // JSON has no \x escape, so two backslashes are written, which a JSON reader turns back into
      // the text \xNN.
      AppendEscape(quoted, "\\\\x%02X", static_cast<unsigned char>(text[at]));
      at += 1;
      continue;
    }
    if (codePoint == '"' || codePoint == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(codePoint);
    } else if (codePoint < 0x20) {
      AppendEscape(quoted, "\\u%04X", codePoint);
    } else {
      quoted.append(text.substr(at, length));
    }
    at += length;
  }
  return quoted + "\"";
}

// --- library errors ---

// The names and meanings come from zelport.h's own table, which every language shares.

std::vector<uint32_t> ErrorCodes() {
  std::vector<uint32_t> codes;
  // Every code the header defines lies below 100 (ZEL_ERR_NOT_CALLED is 99).
  for (uint32_t code = 0; code < 100; ++code) {
    // A null name marks a number that is not a code, so gaps are skipped and the result is in
    // ascending order.
    if (ZelErrorName(code, nullptr) != nullptr) codes.push_back(code);
  }
  return codes;
}

const char* ErrorName(uint32_t code) {
  const char* name = ZelErrorName(code, nullptr);
  return name != nullptr ? name : "?";
}

const char* ErrorMeaning(uint32_t code) {
  const char* meaning = nullptr;
  ZelErrorName(code, &meaning);
  return meaning;
}

void Reporter::LibraryFailure(std::string_view call, std::string_view note) {
  // The code is read at this moment, so report a failure before making another library call that
  // may replace it; with a code saved earlier, use the overload that takes it.
  LibraryFailure(call, ZelGetLastError(), note);
}

std::string Reporter::Meaning(uint32_t code) const {
  // Over a network a board is not unplugged: the link ends when the server closes the session.
  // Why it did (restarted, or a server with kickolduser giving the board to a newcomer) cannot
  // be told from here without connecting again, which on such a server would take the board
  // from whoever holds it now; so it is not tried.
  if (server_.empty() || (code != ZEL_ERR_LINK_LOST && code != ZEL_ERR_TIMEOUT_FATAL))
    return ErrorMeaning(code);
  return "the server at " + server_ +
         " ended the session, or the board behind it stopped answering (a server with kickolduser "
         "gives the board to any newcomer): close and reopen the board";
}

void Reporter::LibraryFailure(std::string_view call, uint32_t code, std::string_view note) {
  if (json_) {
    // Without a parenthesis, find returns npos and the whole of `call` is the function name;
    // "ZelReadWord(0x0100)" gives "ZelReadWord".
    const std::string_view function = call.substr(0, call.find('('));
    err_ << "{\"error\": {\"function\": " << JsonQuoted(function) << ", \"call\": " << JsonQuoted(call)
         << ", \"code\": " << code << ", \"name\": " << JsonQuoted(ErrorName(code))
         << ", \"meaning\": " << JsonQuoted(Meaning(code));
    // The "note" key is left out when there is no note, so readers of the JSON must treat it as
    // optional.
    if (!note.empty()) err_ << ", \"note\": " << JsonQuoted(note);
    err_ << "}}\n";
    return;
  }
  err_ << "zelctl: " << call << " failed: error " << code << " (" << ErrorName(code)
       << "): " << Meaning(code);
  if (!note.empty()) err_ << "; " << note;
  err_ << '\n';
}

void Reporter::LibraryFailureBecause(std::string_view call, uint32_t code, std::string_view reason) {
  // With --json the reason goes into "note" and the general meaning stays, so the object keeps the
  // shape of other library failures.
  if (json_) return LibraryFailure(call, code, reason);
  err_ << "zelctl: " << call << " failed: " << reason << " (error " << code << ", " << ErrorName(code)
       << ")\n";
}

void Reporter::Failure(std::string_view message) {
  if (json_) {
    err_ << "{\"error\": {\"message\": " << JsonQuoted(message) << "}}\n";
  } else {
    // The message is written as it is, since a line break in it may start a hint. Text from
    // outside has to go through Printable before it is put into the message.
    err_ << "zelctl: " << message << '\n';
  }
}

// --- progress ---

namespace {
constexpr size_t kBarWidth = 30;
}

// A total of 0 disables the bar, which keeps Update from dividing by zero.
ProgressBar::ProgressBar(bool enabled, std::string label, size_t total)
    : enabled_(enabled && total > 0), label_(std::move(label)), total_(total) {}

// Erases the bar on early returns too, so a failure message printed afterwards does not land
// behind it.
ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(size_t done) {
  if (!enabled_) return;
  // Without this limit, `filled` could exceed the bar's width and the unsigned subtraction below
  // would wrap to a huge count.
  if (done > total_) done = total_;
  // Multiplying first keeps the integer division from giving 0 until the end: 512 of 2048 fills 7
  // of 30 cells and shows 25%.
  const size_t filled = done * kBarWidth / total_;
  std::string bar(filled, '#');
  bar.append(kBarWidth - filled, '.');
  std::fprintf(stderr, "\r%s [%s] %3zu%%", label_.c_str(), bar.c_str(), done * 100 / total_);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  // A bar that never drew writes no escape sequence, so redirected output stays free of them.
  // Clearing drawn_ below makes a second call do nothing, and a later Update may draw again.
  if (!drawn_) return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  drawn_ = false;
}

void PrintReplayVerdict(std::ostream& err, bool json, bool followed, const std::string& account,
                        int exitStatus) {
  if (json) {
    // The exit status appears only in the JSON form; the text line carries the account alone.
    err << "{\"followed\": " << (followed ? "true" : "false") << ", \"replay\": " << JsonQuoted(account)
        << ", \"exit_status\": " << exitStatus << "}\n";
  } else {
    err << "zelctl: replay: " << account << '\n';
  }
}

// --- board events ---

namespace {

// These words are also the "kind" values in EventJson, so renaming one changes what scripts read.
const char* EventKindName(int32_t kind) {
  switch (kind) {
    case ZEL_EVENT_ARRIVED: return "arrived";
    case ZEL_EVENT_LEFT: return "left";
    case ZEL_EVENT_UNOPENABLE: return "unopenable";
    case ZEL_EVENT_OVERFLOW: return "overflow";
    default: return "unknown";
  }
}

// Four lower-case digits without 0x, the usual way to write USB ids: 0x42 gives "0042".
std::string UsbHex(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string EventText(const ZelEvent& event) {
  // An overflow concerns no single device, so its detail is the whole line; EventJson gives it a
  // null location.
  if (event.kind == ZEL_EVENT_OVERFLOW) return Printable(event.detail);
  std::string line = std::string(EventKindName(event.kind)) + " " + Printable(event.location);
  if (event.hasUsbIdentity != 0) {
    line += " (usb " + UsbHex(event.vendorId) + ":" + UsbHex(event.productId) + ", serial " +
            Printable(event.serialNumber);
    // A negative number means the interface is not known; 0 is a valid interface and is shown.
    if (event.interfaceNumber >= 0) line += ", interface " + std::to_string(event.interfaceNumber);
    line += ")";
  }
  if (event.detail[0] != '\0') line += ": " + Printable(event.detail);
  return line;
}

std::string EventJson(const ZelEvent& event) {
  const bool usb = event.hasUsbIdentity != 0;
  std::string json = std::string("{\"kind\": \"") + EventKindName(event.kind) + "\", \"location\": ";
  json += event.kind == ZEL_EVENT_OVERFLOW ? "null" : JsonQuoted(event.location);
  // Keys stay present with null when a value is unknown. The ids are decimal numbers here, so
  // 0x0042 is 66, where EventText shows 0042.
  json += ", \"vendor_id\": " + (usb ? std::to_string(event.vendorId) : std::string("null"));
  json += ", \"product_id\": " + (usb ? std::to_string(event.productId) : std::string("null"));
  json += ", \"serial_number\": " + (usb ? JsonQuoted(event.serialNumber) : std::string("null"));
  // Depends on its own sign, not on the USB identity, whereas EventText shows the interface only
  // inside the USB part.
  json += ", \"interface_number\": " +
          (event.interfaceNumber >= 0 ? std::to_string(event.interfaceNumber) : std::string("null"));
  json += ", \"time_ns\": " + std::to_string(event.timeNs);
  json += ", \"detail\": " + JsonQuoted(event.detail) + "}";
  return json;
}

}  // namespace zelctl
