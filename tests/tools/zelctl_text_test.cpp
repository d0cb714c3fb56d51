// SPDX-License-Identifier: MIT
// zelctl's pieces that need no board: number and option parsing, dumps, and the watch view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string_view>
#include <utility>

#include "command_line.h"
#include "output.h"
#include "watch.h"

namespace zelctl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The whole text has to be one number: a bare 0x, a sign, an exponent or a trailing space refuses
// it, rather than parsing the digits that come before. The bound itself is allowed, so 10 passes
// under a bound of 10 and 11 does not.
TEST(ZelctlNumbers, AcceptDecimalAndHexWithinTheirBound) {
  struct Case {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", 10, true, 0},
      {"10", 10, true, 10},
      {"11", 10, false, 0},
      {"0x0A", 10, true, 10},
      {"0XFF", 255, true, 255},
      {"0x100", 255, false, 0},
      {"0x", 255, false, 0},
      {"", 255, false, 0},
      {"-1", 255, false, 0},
      {"1e3", 5000, false, 0},
      {"0x1g", 255, false, 0},
      {"12 ", 255, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},  // one past 64 bits must not wrap to 0
      {"0x10000000000000000", UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(ParseUnsigned(c.text, c.max, value), c.ok) << c.text;
    // For a refused text only the return value is held, so the 0 in those rows is a filler and not
    // a promise about what the call leaves in value.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ZelctlNumbers, EightHexBytesWithOrWithoutSeparators) {
  std::array<uint8_t, 8> bytes{};
  const std::array<uint8_t, 8> expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // Separators may be mixed within one text, as the last of these shows, so long as they stand
  // between whole bytes.
  for (const char* text :
       {"0011223344556677", "0x0011223344556677", "00:11:22:33:44:55:66:77", "00 11 22 33-44_55 66 77"}) {
    // Refilled before each parse, so a call that returns true without writing cannot pass on the
    // bytes the text before it left there.
    bytes.fill(0xEE);
    EXPECT_TRUE(ParseHexBytes8(text, bytes)) << text;
    EXPECT_EQ(bytes, expected) << text;
  }
  // In order: seven bytes, nine bytes, a separator inside a byte, an odd digit count and digits
  // that are not hex. The third has all 16 digits, so only the place of its colon refuses it.
  for (const char* text :
       {"00112233445566", "001122334455667788", "0:011223344556677", "001122334455667", "zz11223344556677"}) {
    EXPECT_FALSE(ParseHexBytes8(text, bytes)) << text;
  }
}

TEST(ZelctlOptions, OptionsStandAnywhereAndTakeTheirValueEitherWay) {
  // The first word that is neither an option nor an option's value becomes the command, and later
  // ones its arguments. So 0x10 goes to --timeout as 16, while 0x100 is left as text for read to
  // interpret.
  const char* argv[] = {"zelctl", "--board=2", "read", "--timeout", "0x10", "0x100", "--", "--json"};
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(8, argv, options, error)) << error;
  EXPECT_EQ(options.board, 2);
  EXPECT_EQ(options.timeoutMs, 16);
  EXPECT_FALSE(options.json);  // after "--" it is an argument
  EXPECT_EQ(options.command, "read");
  EXPECT_EQ(options.args, (std::vector<std::string>{"0x100", "--json"}));

  // A lone dash is an argument, not an option.
  const char* dash[] = {"zelctl", "load", "-", "--trace=/tmp/t.pcapng"};
  Options loadOptions;
  ASSERT_TRUE(ParseCommandLine(4, dash, loadOptions, error)) << error;
  EXPECT_EQ(loadOptions.args, (std::vector<std::string>{"-"}));
  EXPECT_EQ(loadOptions.trace, "/tmp/t.pcapng");
}

TEST(ZelctlOptions, RefusedCommandLinesSayWhy) {
  struct Case {
    std::vector<const char*> argv;
    const char* why;
  };
  const Case cases[] = {
      {{"--sim", "--port", "/dev/null", "list"}, "cannot be used together"},
      {{"list", "--board"}, "--board needs a value"},
      {{"--interval", "7", "watch"}, "runs from 8 to 800"},
      {{"--interval=801", "watch"}, "runs from 8 to 800"},
      {{"--version=2"}, "takes no value"},
      {{"--port", "", "info"}, "needs a location"},
  };
  for (const Case& c : cases) {
    // Unlike the argv that main gets, this vector has no null after its last entry. The parser
    // must stop by the count, which matters most when --board comes last and its value would be
    // the next entry.
    std::vector<const char*> argv{"zelctl"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error)) << c.why;
    EXPECT_THAT(error, HasSubstr(c.why));
  }
  // With the refused 7 above, this pins the lower end of the range as inclusive.
  const char* edges[] = {"zelctl", "--interval", "8", "watch"};
  Options options;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(4, edges, options, error)) << error;
}

TEST(ZelctlDumps, LinesCarryTheirAddressBytesAndTextOrWords) {
  std::ostringstream hex;
  // Eighteen bytes make one full row of 16 and a short one, which is padded so that its text
  // column lines up with the row above.
  const uint8_t bytes[18] = {'H', 'i', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x7F, 0x80, 0xAB, 0xCD};
  WriteHexDump(hex, 0x0100, bytes);
  EXPECT_EQ(hex.str(),
            "0x0100  48 69 00 01 02 03 04 05  06 07 08 09 0A 0B 7F 80  |Hi..............|\n"
            "0x0110  AB CD                                             |..|\n");
  std::ostringstream words;
  // Rows hold 8 bytes here, so the second starts at 0x0208. Words are little-endian: bytes 48 69
  // read as 6948.
  WriteWordDump(words, 0x0200, std::span(bytes).first(10));
  EXPECT_EQ(words.str(),
            "0x0200  48 69 00 01 02 03 04 05   words 6948 0100 0302 0504  |Hi......|\n"
            "0x0208  06 07                     words 0706                 |..|\n");
}

// Values wrap at 256, so two snapshots with different starts differ in every GM byte. The MFR
// bytes keep their defaults.
Snapshot Numbered(uint8_t start) {
  Snapshot snapshot;
  for (size_t i = 0; i < kGmBytes; ++i) snapshot.gm[i] = static_cast<uint8_t>(start + i);
  return snapshot;
}

WatchState Shown(const Snapshot& latest, std::optional<Snapshot> before) {
  WatchState state;
  state.latest = latest;
  state.before = before;
  state.updates = before ? 2 : 1;
  state.fresh = true;
  return state;
}

// Counts line feeds, so a last row that does not end in one is left out and the caller adds it.
size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Text from outside as doctor shows it: every escape stands for one byte, so no two texts
// look alike (a newline beside the text "\x0A", a backslash beside an escape).
TEST(ZelctlPrintable, EscapesAreUnambiguous) {
  // Valid UTF-8 letters pass through unchanged, but a stray byte such as FF and the control
  // character U+0085 (C2 85) are escaped. The letter e stands in a literal of its own because a
  // hex escape takes every hex digit after it, and \x9fe would be a single escape.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"plain", "plain"},
      {"a\nb", "a\\x0Ab"},
      {"a\\x0Ab", "a\\\\x0Ab"},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
      {"\xff\xc2\x85", "\\xFF\\u0085"},
      {"gr\xc3\xbc\xc3\x9f"
       "e",
       "gr\xc3\xbc\xc3\x9f"
       "e"},
  };
  for (const auto& [text, shown] : rows) EXPECT_EQ(Printable(text), shown) << shown;
}

TEST(ZelctlWatchView, PlainFramesMarkTheRowsThatChanged) {
  Snapshot first;
  Snapshot second = first;
  // Index 0x21 is 33, so the change falls on the second byte of the row at 0x020. GM changes are
  // counted by byte: 0x42 sets two bits and still counts as one.
  second.gm[0x21] = 0x42;  // the second row of 32 bytes
  second.mfr[7] = 0x01;
  std::ostringstream out;
  WatchView view(WatchView::Style::kPlain, 24, 100, false);
  view.Update(out, Shown(first, std::nullopt));
  const std::string firstFrame = out.str();
  view.Update(out, Shown(second, first));
  // The stream keeps both frames, so the second is what follows the length of the first.
  const std::string secondFrame = out.str().substr(firstFrame.size());
  EXPECT_THAT(firstFrame, Not(HasSubstr("*")));  // nothing to compare the first with
  EXPECT_THAT(secondFrame, HasSubstr("\n0x020* 00420000 "));
  EXPECT_THAT(secondFrame, HasSubstr("\nMFR * 00000000 "));
  // One star for the GM row and one for the MFR row; a third would mean that an unchanged row was
  // marked.
  EXPECT_EQ(std::count(secondFrame.begin(), secondFrame.end(), '*'), 2);
  EXPECT_THAT(secondFrame, HasSubstr("1 GM byte and 1 MFR bit changed"));
  EXPECT_EQ(ChangedGmBytes(first, second), 1u);
  EXPECT_EQ(ChangedMfrBits(first, second), 1u);
}

TEST(ZelctlWatchView, TerminalFramesHighlightChangesUnlessEverythingChanged) {
  const Snapshot first = Numbered(0);
  Snapshot second = first;
  second.gm[1] = 0xEE;
  std::ostringstream out;
  WatchView view(WatchView::Style::kColour, 24, 100, false);
  view.Update(out, Shown(first, std::nullopt));
  EXPECT_THAT(out.str(), HasSubstr("interval 100 (board's unit)"));
  view.Update(out, Shown(second, first));
  // The highlight is closed right after the changed byte, so its neighbours 00 and 02 stay plain.
  EXPECT_THAT(out.str(), HasSubstr("00\x1b[1;7mEE\x1b[0m0203"));

  // A fresh stream, because the highlight from the frame before is still in the old one and would
  // fail the check that there is none.
  std::ostringstream all;
  view.Update(all, Shown(Numbered(1), first));
  EXPECT_THAT(all.str(), Not(HasSubstr("\x1b[1;7m")));
  EXPECT_THAT(all.str(), HasSubstr("every GM byte changed"));
  view.End(all);
  EXPECT_THAT(all.str(), testing::EndsWith("\x1b[?25h\n"));  // the cursor comes back, on a new line
}

TEST(ZelctlWatchView, TheClockTicksAndAStallShowsWithoutNewData) {
  std::ostringstream out;
  // The last argument is true here, and the header then gives the interval in ms; with false it
  // names the board's unit instead.
  WatchView view(WatchView::Style::kColour, 24, 100, true);
  WatchState state = Shown(Numbered(0), std::nullopt);
  view.Update(out, state);
  state.fresh = false;
  state.seconds = 0.5;
  // Emptied so that the next check sees only what the second update writes.
  out.str("");
  view.Update(out, state);
  EXPECT_EQ(out.str(), "");  // nothing new within the same second
  state.seconds = 1.2;
  view.Update(out, state);
  EXPECT_THAT(out.str(), HasSubstr("zelctl watch    1 s  snapshot 1  interval 100 ms"));
  state.seconds = 3.1;
  state.quietS = 3.1;
  state.stalled = true;
  view.Update(out, state);
  EXPECT_THAT(out.str(), HasSubstr("STALLED: no new snapshot for 3 s"));
  // The limit does not grow in proportion to the interval: eight times the interval gives four
  // times the wait.
  EXPECT_DOUBLE_EQ(StallAfterS(100), 2.0);
  EXPECT_DOUBLE_EQ(StallAfterS(800), 8.0);
}

TEST(ZelctlWatchView, TheTerminalViewFitsTheRowsItHas) {
  // The view may take 5 rows even where the terminal has fewer, so for 3 the bound is 5. For 24
  // rows it allows at most 23 line feeds.
  for (int rows : {24, 12, 3}) {
    std::ostringstream out;
    // The 100 is the interval shown in the header, not a width.
    WatchView view(WatchView::Style::kTerminal, rows, 100, false);
    view.Update(out, Shown(Numbered(0), std::nullopt));
    // Every row but the last ends in a line feed; the last does not, so nothing scrolls.
    EXPECT_LE(Lines(out.str()) + 1, static_cast<size_t>(std::max(rows, 5))) << rows;
    // At most 80 columns a row, counting what shows (escape sequences take none).
    const std::string shown = std::regex_replace(out.str(), std::regex("\x1b\\[[?0-9;]*[A-Za-z]"), "");
    for (size_t at = 0, end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1) {
      EXPECT_LE(end - at, 80u) << rows << ": " << shown.substr(at, end - at);
    }
  }
}

}  // namespace
}  // namespace zelctl
