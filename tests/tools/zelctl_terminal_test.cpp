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
  int rows;
  std::vector<std::string> environment;
};

class ZelctlWatchOnTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(ZelctlWatchOnTerminal, RedrawsInPlaceWithinTheTerminalAndEndsOnANewLine) {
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
  EXPECT_THAT(view, HasSubstr("\x1b[H"));
  // The virtual board changes every GM byte in every snapshot: said in words, not painted.
  EXPECT_THAT(view, HasSubstr("every GM byte changed since the last snapshot"));
  EXPECT_THAT(view, Not(HasSubstr("\x1b[1;7m")));
  for (const char* line : {"x000 ", "MFR "}) EXPECT_THAT(view, HasSubstr(line));
  if (c.rows < 20) {
    EXPECT_THAT(view, HasSubstr("GM rows hidden"));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZelctlWatchOnTerminal,
                         testing::Values(TerminalCase{24, {}}, TerminalCase{24, {"NO_COLOR=1"}},
                                         TerminalCase{10, {}}));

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
