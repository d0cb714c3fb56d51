// zelctl end to end with --sim: the real program, the library and an in-process virtual board on
// a real pseudo-terminal. Each run is one process, so every check compares with the board's known
// pattern (each memory word holds its own address, protect entry i holds i in every byte).
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "zelctl_runner.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ZelctlSim, ListShowsTheBoardReadableAndAsJson) {
  const ProcessResult readable = Zelctl({"--sim", "list"});
  ASSERT_EQ(readable.exitCode, 0) << readable.err;
  EXPECT_THAT(readable.out, HasSubstr("1 board\n"));
  EXPECT_THAT(readable.out, testing::ContainsRegex("0 +1 +0x123 +/dev/pts/[0-9]+"));

  if (!HavePython()) GTEST_SKIP() << "python3 not found";
  const ProcessResult json = Zelctl({"list", "--json", "--sim"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::string why;
  EXPECT_TRUE(JsonHolds(json.out,
                        "d['count'] == 1 and d['boards'][0]['index'] == 0 and d['boards'][0]['boardId'] == 1 "
                        "and d['boards'][0]['firmwareVersion'] == 0x123 and d['boards'][0]['path'].startswith('/dev/')",
                        why))
      << json.out << why;
}

TEST(ZelctlSim, InfoAsJsonCarriesTheTimeoutGiven) {
  if (!HavePython()) GTEST_SKIP() << "python3 not found";
  const ProcessResult info = Zelctl({"--sim", "--timeout", "0x1F4", "--json", "info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  std::string why;
  EXPECT_TRUE(JsonHolds(info.out, "d['library'] == '1.0.0' and d['timeoutMs'] == 500 and d['board']['boardId'] == 1",
                        why))
      << info.out << why;
}

// Shows a case as its command line in test names and failures.
std::string JoinArgs(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

struct OutputCase {
  std::vector<std::string> args;
  std::string expected;  // a piece of stdout
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << JoinArgs(c.args); }

class ZelctlSimOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ZelctlSimOutput, PrintsWhatTheBoardHolds) {
  std::vector<std::string> args{"--sim"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const ProcessResult result = Zelctl(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr(GetParam().expected));
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Pattern, ZelctlSimOutput,
    testing::Values(
        OutputCase{{"read", "0x0100"}, "0x0100: 0x0100\n"},
        OutputCase{{"read", "256"}, "0x0100: 0x0100\n"},
        OutputCase{{"read", "0x3F02"}, "0x3F02: 0x0001\n"},
        // Byte A of a word is its low byte: the dump of the words 0x0100, 0x0102, ... in memory order.
        OutputCase{{"read", "0x0100", "4"}, "0x0100  00 01 02 01 04 01 06 01"},
        // A range of two exchanges (392 words) reads on across the exchange boundary.
        OutputCase{{"read", "0x0000", "392"}, "0x0300  00 03 02 03 04 03 06 03  08 03 0A 03 0C 03 0E 03"},
        OutputCase{{"read-byte", "0x0101"}, "0x0101: 0x01\n"},
        OutputCase{{"protect", "get", "5"}, "protect 5: 05 05 05 05 05 05 05 05\n"},
        OutputCase{{"protect", "get"}, "protect 63: 3F 3F 3F 3F 3F 3F 3F 3F\n"},
        OutputCase{{"write", "0x0200", "0xBEEF", "7"}, "wrote 2 words at 0x0200\n"},
        OutputCase{{"write-byte", "0x0201", "0x5A"}, "wrote 0x5A at 0x0201\n"},
        OutputCase{{"protect", "set", "9", "0011223344556677"}, "protect 9 set to 00 11 22 33 44 55 66 77\n"},
        OutputCase{{"reset"}, "VLK chip reset\n"},
        OutputCase{{"write", "0x3F00", "1"}, "wrote 1 word at 0x3F00\n"}));

TEST(ZelctlSim, DumpToStandardOutputIsTheWholePatternedMemory) {
  const ProcessResult dump = Zelctl({"--sim", "dump", "-"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  ASSERT_EQ(dump.out.size(), 9216u);
  for (size_t address = 0; address < dump.out.size(); address += 2) {
    const auto low = static_cast<uint8_t>(dump.out[address]);
    const auto high = static_cast<uint8_t>(dump.out[address + 1]);
    ASSERT_EQ(low | high << 8, static_cast<int>(address)) << "at " << address;
  }
}

TEST(ZelctlSim, DumpedFileLoadsBack) {
  ScratchDir scratch;
  const std::string file = scratch.File("memory.bin");
  const ProcessResult dump = Zelctl({"--sim", "dump", file});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_THAT(dump.out, HasSubstr("dumped 9216 bytes"));
  const ProcessResult load = Zelctl({"--sim", "load", file});
  EXPECT_EQ(load.exitCode, 0) << load.err;
  EXPECT_THAT(load.out, HasSubstr("loaded 9216 bytes"));
}

struct FailureCase {
  std::vector<std::string> args;
  int exitCode;
  std::string message;  // a piece of stderr
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << JoinArgs(c.args); }

class ZelctlSimFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ZelctlSimFailure, SaysWhatFailedAndExitsNonZero) {
  std::vector<std::string> args{"--sim"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const ProcessResult result = Zelctl(args);
  EXPECT_EQ(result.exitCode, GetParam().exitCode);
  EXPECT_THAT(result.err, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ZelctlSimFailure,
    testing::Values(
        // The library's own checks, reported with the function, the code and its meaning.
        FailureCase{{"read", "0x2400"}, 1, "ZelReadWord(0x2400) failed: error 4 (ZEL_ERR_INVALID_ARG): invalid argument"},
        FailureCase{{"read", "0x0101"}, 1, "ZelReadWord(0x0101) failed: error 4"},
        FailureCase{{"read", "0x23FE", "2"}, 1, "ZelReadData(0x23FE, 2 words) failed: error 4"},
        FailureCase{{"write", "0x3F02", "1"}, 1, "ZelWriteWord(0x3F02, 0x0001) failed: error 4"},
        FailureCase{{"write-byte", "0x3F00", "1"}, 1, "ZelWriteByte(0x3F00, 0x01) failed: error 4"},
        FailureCase{{"protect", "get", "64"}, 1, "ZelReadProtect(64) failed: error 4"},
        FailureCase{{"--interval", "7", "watch"}, 1, "ZelStartAutoTrans(7) failed: error 4"},
        FailureCase{{"--board", "1", "info"}, 1, "ZelOpenHandle(1) failed: error 1 (ZEL_ERR_NO_BOARD)"},
        // Command lines zelctl cannot understand never reach the board.
        FailureCase{{"read", "0x10000000000"}, 2, "is not a number"},
        FailureCase{{"read", "zz"}, 2, "address \"zz\" is not a number"},
        FailureCase{{"write-byte", "0", "0x100"}, 2, "value \"0x100\" is not a number from 0 to 255"},
        FailureCase{{"protect", "set", "1", "0011"}, 2, "is not 8 bytes in hex"},
        FailureCase{{"read"}, 2, "usage: zelctl read ADDR [WORDS]"},
        FailureCase{{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        FailureCase{{"--timeout", "70000", "info"}, 2, "--timeout needs milliseconds"},
        FailureCase{{"load", "/nonexistent/memory.bin"}, 1, "cannot open /nonexistent/memory.bin"}));

TEST(ZelctlSim, LoadRefusesAFileOfTheWrongSizeBeforeOpeningTheBoard) {
  ScratchDir scratch;
  const std::string file = scratch.File("short.bin");
  std::ofstream(file, std::ios::binary) << "too short";
  const ProcessResult load = Zelctl({"--sim", "load", file});
  EXPECT_EQ(load.exitCode, 1);
  EXPECT_THAT(load.err, HasSubstr("must hold exactly 9216 bytes"));
  EXPECT_THAT(load.err, Not(HasSubstr("Zel")));
}

TEST(ZelctlSim, WatchWithoutTerminalPrintsPlainFramesForTheDurationGiven) {
  const ProcessResult watch = Zelctl({"--sim", "watch", "--interval", "20", "--duration", "3"});
  ASSERT_EQ(watch.exitCode, 0) << watch.err;
  EXPECT_THAT(watch.out, HasSubstr("snapshot update 1 "));
  EXPECT_THAT(watch.out, HasSubstr("\n0x1F8 "));  // the 64th GM row
  EXPECT_THAT(watch.out, HasSubstr("\nMFR "));
  EXPECT_THAT(watch.out, Not(HasSubstr("\x1b")));  // no ANSI without a terminal
}

TEST(ZelctlSim, WatchStopsCleanlyOnCtrlC) {
  BackgroundProcess watch({ZELCTL_PATH, "--sim", "watch", "--interval", "20"});
  ASSERT_TRUE(watch.started());
  std::string line;
  ASSERT_TRUE(watch.ReadLine(line)) << "no snapshot shown";
  EXPECT_THAT(line, HasSubstr("snapshot update"));
  watch.Signal(SIGINT);
  // 0 means that auto transfer was stopped and the board closed without an error.
  EXPECT_EQ(watch.Wait(), 0);
}

TEST(ZelctlSim, DemoWalksThroughEveryStep) {
  const ProcessResult demo = Zelctl({"demo", "--duration", "0.5"});
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  for (const char* step : {"discovery", "open", "word", "byte", "protect", "block", "snapshots", "close"}) {
    EXPECT_THAT(demo.out, HasSubstr(std::string("  ") + step + " ")) << step;
  }
  EXPECT_THAT(demo.out, HasSubstr("read back 0xBEEF"));
  EXPECT_THAT(demo.out, HasSubstr("read them back: identical"));
  EXPECT_EQ(demo.err, "");
}

TEST(ZelctlSim, HelpListsEveryCommandAndErrorCode) {
  const ProcessResult help = Zelctl({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word : {"list", "info", "read-byte", "write-byte", "dump", "load", "reset", "protect", "watch",
                           "demo", "--port", "--timeout", "link is lost"}) {
    EXPECT_THAT(help.out, HasSubstr(word));
  }
  EXPECT_EQ(Zelctl({}).exitCode, 2);
}

}  // namespace
}  // namespace zeltest
