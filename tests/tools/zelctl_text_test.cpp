// zelctl's text helpers: number parsing, hex dumps and the snapshot view's change marks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "hexdump.h"
#include "numbers.h"
#include "options.h"
#include "watch_view.h"

namespace zelctl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ZelctlNumbers, AcceptDecimalAndHexWithinTheirBound) {
  struct Case {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", 10, true, 0},          {"10", 10, true, 10},        {"11", 10, false, 0},
      {"0x0A", 10, true, 10},      {"0XFF", 255, true, 255},    {"0x100", 255, false, 0},
      {"0x", 255, false, 0},       {"", 255, false, 0},         {"-1", 255, false, 0},
      {"1e3", 5000, false, 0},     {"0x1g", 255, false, 0},     {"12 ", 255, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},  // one past 64 bits must not wrap to 0
      {"0x10000000000000000", UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(ParseUnsigned(c.text, c.max, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ZelctlNumbers, EightHexBytesWithOrWithoutSeparators) {
  std::array<uint8_t, 8> bytes{};
  const std::array<uint8_t, 8> expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  for (const char* text : {"0011223344556677", "0x0011223344556677", "00:11:22:33:44:55:66:77", "00 11 22 33-44_55 66 77"}) {
    bytes.fill(0xEE);
    EXPECT_TRUE(ParseHexBytes8(text, bytes)) << text;
    EXPECT_EQ(bytes, expected) << text;
  }
  for (const char* text : {"00112233445566", "001122334455667788", "0:011223344556677", "001122334455667", "zz11223344556677"}) {
    EXPECT_FALSE(ParseHexBytes8(text, bytes)) << text;
  }
}

TEST(ZelctlOptions, OptionsStandAnywhereAndTakeTheirValueEitherWay) {
  const char* argv[] = {"zelctl", "--board=2", "read", "--timeout", "0x10", "0x100", "--", "--json"};
  Options options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(8, argv, options, error)) << error;
  EXPECT_EQ(options.board, 2);
  EXPECT_EQ(options.timeoutMs, 16);
  EXPECT_FALSE(options.json);  // after "--" it is an argument
  EXPECT_EQ(options.command, "read");
  EXPECT_EQ(options.args, (std::vector<std::string>{"0x100", "--json"}));

  const char* both[] = {"zelctl", "--sim", "--port", "/dev/null", "list"};
  EXPECT_FALSE(ParseCommandLine(5, both, options, error));
  const char* missing[] = {"zelctl", "list", "--board"};
  EXPECT_FALSE(ParseCommandLine(3, missing, options, error));
  EXPECT_THAT(error, HasSubstr("--board needs a value"));
}

TEST(ZelctlHexDump, LinesCarryTheirAddressBytesAndText) {
  std::ostringstream out;
  const uint8_t bytes[18] = {'H', 'i', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x7F, 0x80, 0xAB, 0xCD};
  WriteHexDump(out, 0x0100, bytes);
  EXPECT_EQ(out.str(),
            "0x0100  48 69 00 01 02 03 04 05  06 07 08 09 0A 0B 7F 80  |Hi..............|\n"
            "0x0110  AB CD                                             |..|\n");
}

TEST(ZelctlWatchView, PlainFramesStarOnlyTheBytesAndBitsThatChanged) {
  Snapshot first;
  Snapshot second = first;
  second.gm[9] = 0x42;   // row 0x008, column +1
  second.mfr[7] = 0x01;  // the last bit of the MFR
  std::ostringstream out;
  WatchView view(false);
  view.Draw(out, first, "one");
  view.Draw(out, second, "two");
  const std::string text = out.str();
  const std::string secondFrame = text.substr(text.find("two\n"));
  EXPECT_THAT(text.substr(0, text.find("two\n")), Not(HasSubstr("*")));  // nothing to compare the first with
  EXPECT_THAT(secondFrame, HasSubstr("\n0x008  00 *42  00"));
  EXPECT_THAT(secondFrame, HasSubstr(" 00000000*00000001\n"));
  EXPECT_EQ(std::count(secondFrame.begin(), secondFrame.end(), '*'), 2);
  EXPECT_EQ(ChangedGmBytes(first, second), 1u);
  EXPECT_EQ(ChangedMfrBits(first, second), 1u);
}

TEST(ZelctlWatchView, TerminalFramesRedrawInPlaceWithHighlights) {
  Snapshot first;
  Snapshot second = first;
  second.gm[0] = 1;
  std::ostringstream out;
  WatchView view(true);
  view.Draw(out, first, "one");
  view.Draw(out, second, "two");
  view.End(out);
  const std::string text = out.str();
  EXPECT_THAT(text, HasSubstr("\x1b[H"));
  EXPECT_THAT(text, HasSubstr("\x1b[1;7m01 \x1b[0m"));
  EXPECT_THAT(text, testing::EndsWith("\x1b[?25h"));  // the cursor comes back
}

}  // namespace
}  // namespace zelctl
