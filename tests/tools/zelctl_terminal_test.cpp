// SPDX-License-Identifier: MIT
// zelctl on a terminal: the watch view in a real pseudo-terminal of a given size, read back by
// following the cursor through the output, and the choices zelctl makes when it sees a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "zelctl_runner.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The lowest row the output puts the cursor on, following cursor positioning ("ESC [ r;c H"),
// line feeds, and nothing else that moves rows in what zelctl writes.
int LowestRow(const std::string& output) {
  int row = 1;
  int lowest = 1;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\n') {
      lowest = std::max(lowest, ++row);
    } else if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      size_t end = i + 2;
      while (end < output.size() && !std::isalpha(static_cast<unsigned char>(output[end]))) ++end;
      if (end < output.size() && output[end] == 'H') {
        const std::string parameters = output.substr(i + 2, end - i - 2);
        row = parameters.empty() || parameters[0] == ';' ? 1 : std::stoi(parameters);
      }
      i = end;
    }
  }
  return lowest;
}

// What the output ends with when the watch ends: the cursor shown again, on a line of its own.
constexpr const char* kEnding = "\x1b[?25h\r\n";

struct TerminalCase {
  const char* name;
  int rows;
  std::vector<std::string> environment;
  bool colour;  // changes are highlighted; without colour the changed rows are marked '*'
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class ZelctlWatchOnTerminal : public testing::TestWithParam<TerminalCase> {};

constexpr const char* kHighlight = "\x1b[1;7m";

TEST_P(ZelctlWatchOnTerminal, RedrawsInPlaceAndMarksOnlyWhatChanged) {
  const TerminalCase& c = GetParam();
  std::vector<std::string> environment{"TERM=xterm"};
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  // Stopped with Ctrl-C once the fourth snapshot is shown, as a person would.
  const TerminalResult watch = RunInTerminal({ZELCTL_PATH, "--sim", "watch", "--interval", "20"}, c.rows, 80,
                                             environment, "snapshot 4 ");
  ASSERT_TRUE(watch.interrupted) << watch.output;
  EXPECT_EQ(watch.exitCode, 0) << watch.output;
  ASSERT_TRUE(watch.output.ends_with(kEnding)) << watch.output;
  const std::string view = watch.output.substr(0, watch.output.size() - 2);
  EXPECT_LE(LowestRow(view), c.rows) << "the view scrolled the terminal";
  for (const char* line : {"x000 ", "MFR ", "interval 20 ms"}) EXPECT_THAT(view, HasSubstr(line));
  if (c.rows < 20) {
    EXPECT_THAT(view, HasSubstr("GM rows hidden"));
  }
  // The first snapshot has nothing to differ from: nothing is marked. Later ones differ in a
  // few bytes (the virtual board counts in GM's first row) and bits, and only those are marked.
  const size_t second = view.find("snapshot 2 ");
  ASSERT_NE(second, std::string::npos) << view;
  const std::string first = view.substr(0, second);
  const std::string later = view.substr(second);
  EXPECT_THAT(first, Not(HasSubstr(kHighlight)));
  EXPECT_THAT(first, Not(HasSubstr("x000*")));
  EXPECT_THAT(later, testing::ContainsRegex("[0-9]+ GM bytes? and [0-9]+ MFR bits? changed"));
  EXPECT_THAT(later, Not(HasSubstr("every GM byte changed")));
  if (c.colour) {
    EXPECT_THAT(later, HasSubstr(kHighlight));
    EXPECT_THAT(later, Not(HasSubstr("x000*")));
  } else {
    EXPECT_THAT(view, Not(HasSubstr(kHighlight)));
    EXPECT_THAT(later, HasSubstr("0x000*"));
    EXPECT_THAT(later, HasSubstr("MFR * "));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZelctlWatchOnTerminal,
                         testing::Values(TerminalCase{"Rows24", 24, {}, true},
                                         TerminalCase{"Rows24NoColour", 24, {"NO_COLOR=1"}, false},
                                         TerminalCase{"Rows10", 10, {}, true}),
                         [](const testing::TestParamInfo<TerminalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ZelctlOnTerminal, DumbTerminalGetsPlainFrames) {
  const TerminalResult watch = RunInTerminal(
      {ZELCTL_PATH, "--sim", "watch", "--interval", "20", "--duration", "1"}, 24, 80, {"TERM=dumb"});
  EXPECT_EQ(watch.exitCode, 0) << watch.output;
  EXPECT_THAT(watch.output, HasSubstr("snapshot 1 "));
  EXPECT_THAT(watch.output, Not(HasSubstr("\x1b")));
}

TEST(ZelctlOnTerminal, BinaryOutputIsNotWrittenToATerminal) {
  const TerminalResult dump = RunInTerminal({ZELCTL_PATH, "--sim", "dump", "-"}, 24, 80, {"TERM=xterm"});
  EXPECT_EQ(dump.exitCode, 2);
  EXPECT_THAT(dump.output, HasSubstr("which a terminal cannot show"));
  EXPECT_LT(dump.output.size(), 400u);
}

}  // namespace
}  // namespace zeltest
