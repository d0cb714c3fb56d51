// SPDX-License-Identifier: MIT
// Everything zelctl prints that is not the watch view: hex numbers and dumps, JSON, the meaning
// of each library error code, failures (as text, or as JSON with --json), and the progress bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zelport_events.h"

namespace zelctl {

// --- text ---
// "0x" and at least `digits` upper-case hex digits.
std::string Hex(uint32_t value, int digits);
// Two hex digits per byte, separated by `separator` (none when it is '\0').
std::string HexBytes(std::span<const uint8_t> bytes, char separator = ' ');
// The library version that ZelGetVersion packs as (major << 8) | (minor << 4) | patch.
std::string LibraryVersionText(int32_t packed);
std::string LibraryVersion();               // of the library loaded, e.g. "1.0.0"
std::string FirmwareText(int32_t version);  // "0x123", or "-" for none

// A hex dump: per line the address, 16 bytes and their text. Lines start at `firstAddress` and
// stay aligned to it; each begins with `indent`.
inline constexpr size_t kHexDumpBytesPerLine = 16;
void WriteHexDump(std::ostream& out, uint32_t firstAddress, std::span<const uint8_t> bytes,
                  std::string_view indent = {});
// The dump of `read ADDR WORDS`: per line the address, 8 bytes in memory order, the same bytes
// as the 4 words the board sees (byte A is the low byte of the word at A), then the bytes as
// text ('.' for a byte that is not printable ASCII).
inline constexpr size_t kWordDumpBytesPerLine = 8;
void WriteWordDump(std::ostream& out, uint32_t firstAddress, std::span<const uint8_t> bytes);

// Text that came from outside zelctl (process names, sysfs text, paths, what a server said) as
// it may be shown on a terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8
// become \xNN (\u0080-\u009F for C1), so nothing can move the cursor, recolour or clear the
// screen, or forge a line of its own; a backslash becomes \\, so that an escape shown always
// stands for the byte it names (a newline and the text "\x0A" never look alike). Other valid
// UTF-8 text stays as it is.
std::string Printable(std::string_view text);

// --- JSON ---
// A JSON string, always valid UTF-8: a byte that is not part of a UTF-8 character is written as
// the text \xNN (a backslash escaped for JSON), control characters as \u00XX.
std::string JsonQuoted(std::string_view text);

// --- board events ---
// One event of the events library as a line of text, and as a JSON object (both without the
// line end): the kind, the location, the USB identity when known, and the detail. Texts from
// the device and the system are escaped as Printable and JsonQuoted escape them.
std::string EventText(const ZelEvent& event);
std::string EventJson(const ZelEvent& event);

// --- library errors ---
// Every code zelport.h defines, in order.
std::vector<uint32_t> ErrorCodes();
const char* ErrorName(uint32_t code);
const char* ErrorMeaning(uint32_t code);

// The end of zelctl replay: whether the run followed the capture, the replay's account of it
// and the command's exit status; a "zelctl: ..." line, or one JSON object with --json.
void PrintReplayVerdict(std::ostream& err, bool json, bool followed, const std::string& account,
                        int exitStatus);

// Where failures go: standard error, as "zelctl: ..." lines or, with --json, as one JSON object
// per failure.
class Reporter {
 public:
  Reporter(std::ostream& err, bool json) : err_(err), json_(json) {}
  // A library call failed with the library's current error code. `call` is the function with
  // its arguments, e.g. "ZelReadWord(0x0100)"; `note` is added after the code's meaning.
  void LibraryFailure(std::string_view call, std::string_view note = {});
  void LibraryFailure(std::string_view call, uint32_t code, std::string_view note);
  // The same, where `reason` tells more than the code's meaning and takes its place in text.
  void LibraryFailureBecause(std::string_view call, uint32_t code, std::string_view reason);
  // Anything else that failed (a file, the output, a lost board, the command line). A message
  // may hold a second line, a hint, after '\n'.
  void Failure(std::string_view message);
  std::ostream& err() { return err_; }
  bool json() const { return json_; }
  // The board open is served at HOST:PORT: a lost link is then told as a server's doing.
  void SetServer(std::string address) { server_ = std::move(address); }
  const std::string& server() const { return server_; }

 private:
  std::string Meaning(uint32_t code) const;

  std::ostream& err_;
  bool json_;
  std::string server_;  // HOST:PORT of a network board, empty for a local one
};

// A failure message written piece by piece (`context.Fail() << "word " << n << " ..."`) and
// reported through the Reporter, as text or JSON, when the statement ends.
class FailureText {
 public:
  explicit FailureText(Reporter& report) : report_(report) {}
  ~FailureText() { report_.Failure(text_.str()); }
  FailureText(const FailureText&) = delete;
  FailureText& operator=(const FailureText&) = delete;
  template <typename Part>
  FailureText& operator<<(const Part& part) {
    text_ << part;
    return *this;
  }

 private:
  Reporter& report_;
  std::ostringstream text_;
};

// --- progress ---
// A progress bar on standard error for long block transfers; it draws only when `enabled`
// (a terminal), so scripts and logs never see it.
class ProgressBar {
 public:
  ProgressBar(bool enabled, std::string label, size_t total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(size_t done);
  // Erases the bar so that later output starts on a clean line.
  void Finish();

 private:
  bool enabled_;
  std::string label_;
  size_t total_;
  bool drawn_ = false;
};

}  // namespace zelctl
