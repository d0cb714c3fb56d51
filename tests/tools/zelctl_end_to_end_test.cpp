// SPDX-License-Identifier: MIT
// zelctl end to end with --sim: the real program, the library and an in-process virtual board on
// a real pseudo-terminal. Each run is one process, so every check compares with the board's known
// pattern (each memory word holds its own address, protect entry i holds i in every byte).
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "zelctl_runner.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The table is checked before the Python test, so a machine without python3 still covers it and
// skips only the JSON half.
TEST(ZelctlSim, ListShowsTheBoardReadableAndAsJson) {
  const ProcessResult readable = Zelctl({"--sim", "list"});
  ASSERT_EQ(readable.exitCode, 0) << readable.err;
  EXPECT_THAT(readable.out, HasSubstr("1 board\n"));
  // The columns are index, board id, firmware version and location, the same four values the JSON
  // check below names. The widths are left open.
  EXPECT_THAT(readable.out, testing::ContainsRegex("0 +1 +0x123 +/dev/pts/[0-9]+"));

  if (!HavePython()) GTEST_SKIP() << "python3 not found";
  // Here --sim follows the command, where the call above puts it first, so both placements are
  // covered.
  const ProcessResult json = Zelctl({"list", "--json", "--sim"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::string why;
  EXPECT_TRUE(JsonHolds(
      json.out,
      "d['count'] == 1 and d['boards'][0]['index'] == 0 and d['boards'][0]['boardId'] == 1 "
      "and d['boards'][0]['firmwareVersion'] == 0x123 and d['boards'][0]['location'].startswith('/dev/')",
      why))
      << json.out << why;
}

// 0x1F4 is 1 * 256 + 15 * 16 + 4 = 500, so this shows that the option takes hex and that the JSON
// gives the number in decimal.
TEST(ZelctlSim, InfoAsJsonCarriesTheTimeoutGiven) {
  if (!HavePython()) GTEST_SKIP() << "python3 not found";
  const ProcessResult info = Zelctl({"--sim", "--timeout", "0x1F4", "--json", "info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  std::string why;
  EXPECT_TRUE(JsonHolds(
      info.out, "d['library'] == '1.0.0' and d['timeoutMs'] == 500 and d['board']['boardId'] == 1", why))
      << info.out << why;
}

// Shows a case as its command line in test names and failures.
std::string JoinArgs(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// A case's name in test lists: its command line with every other character than letters and
// digits made '_', e.g. "read_0x0100_4".
std::string ArgsName(const std::vector<std::string>& args) {
  std::string name;
  // googletest accepts only letters, digits and underscores here, and names must be unique within
  // a suite, so two cases that differ only in punctuation would collide. The cast is needed
  // because isalnum is undefined for a negative char.
  for (const char c : JoinArgs(args)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// One successful run: args follow --sim on the command line, and the exit code must be 0 with
// nothing on stderr.
struct OutputCase {
  std::vector<std::string> args;
  std::string expected;  // a piece of stdout
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OutputCase. Without it a failure would show the raw bytes of the struct.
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

// The expected texts follow from the pattern. The word at 0x0100 is 0x0100, so byte 0x0100 is 00
// and byte 0x0101 is 01. 392 words are 784 bytes, or 0x310, so row 0x0300 lies near the end of
// that range. Protect entry 63 shows 3F because 63 is 0x3F. The write and set cases check only the
// confirmation, as the virtual board ends with its process.
INSTANTIATE_TEST_SUITE_P(
    Pattern, ZelctlSimOutput,
    testing::Values(
        OutputCase{{"read", "0x0100"}, "0x0100: 0x0100\n"}, OutputCase{{"read", "256"}, "0x0100: 0x0100\n"},
        OutputCase{{"read", "0x3F02"}, "0x3F02: 0x0001\n"},
        // Byte A of a word is its low byte; the words beside the bytes read as the board sees them.
        OutputCase{{"read", "0x0100", "4"},
                   "0x0100  00 01 02 01 04 01 06 01   words 0100 0102 0104 0106  |........|\n"},
        // A range of two exchanges (392 words) reads on across the exchange boundary.
        OutputCase{{"read", "0x0000", "392"},
                   "0x0300  00 03 02 03 04 03 06 03   words 0300 0302 0304 0306  |........|\n"},
        OutputCase{{"read", "0x23FE", "1"}, "0x23FE  FE 23"},
        OutputCase{{"read-byte", "0x3F03"}, "0x3F03: 0x00\n"},
        OutputCase{{"read-byte", "0x0101"}, "0x0101: 0x01\n"},
        OutputCase{{"protect", "get", "5"}, "protect 5: 05 05 05 05 05 05 05 05\n"},
        OutputCase{{"protect", "get"}, "protect 63: 3F 3F 3F 3F 3F 3F 3F 3F\n"},
        OutputCase{{"write", "0x0200", "0xBEEF", "7"}, "wrote 2 words at 0x0200\n"},
        OutputCase{{"write-byte", "0x0201", "0x5A"}, "wrote 0x5A at 0x0201\n"},
        OutputCase{{"protect", "set", "9", "0011223344556677"}, "protect 9 set to 00 11 22 33 44 55 66 77\n"},
        OutputCase{{"reset"}, "VLK chip reset\n"},
        OutputCase{{"write", "0x3F00", "1"}, "wrote 1 word at 0x3F00\n"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return ArgsName(info.param.args); });

TEST(ZelctlSim, DumpToStandardOutputIsTheWholePatternedMemory) {
  const ProcessResult dump = Zelctl({"--sim", "dump", "-"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  // 9216 bytes are 4608 words, addresses 0x0000 to 0x23FF. The exact size also shows that no
  // status text was mixed into the data, and the loop relies on it when it reads address + 1.
  ASSERT_EQ(dump.out.size(), 9216u);
  for (size_t address = 0; address < dump.out.size(); address += 2) {
    // The cast stops a byte such as 0xFE from being sign-extended where char is signed. At address
    // 0x0102 the bytes are 02 and 01, and 0x02 | 0x01 << 8 gives 0x0102 again.
    const auto low = static_cast<uint8_t>(dump.out[address]);
    const auto high = static_cast<uint8_t>(dump.out[address + 1]);
    ASSERT_EQ(low | high << 8, static_cast<int>(address)) << "at " << address;
  }
}

// The two runs are separate processes with a board each, so the file is all that passes between
// them. The scratch directory has to outlive both.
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

// One failing run. The cases use exit code 2 for a command line that is refused and 1 for an
// operation that was tried and failed.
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

// Many cases sit one step past a limit: 4609 words where 0x2400 / 2 = 4608 fit, index 64, byte
// value 0x100, word value 0x10000, intervals 7 and 801. From 0x23FE two words need four bytes and
// only two are left, hence "1 word fits". 0x10000000000 is 2 to the power 40, more than 32 bits
// hold. "a;b" is refused because a semicolon separates locations in a list.
INSTANTIATE_TEST_SUITE_P(
    Refused, ZelctlSimFailure,
    testing::Values(
        // Input outside the board's rules never reaches the library: exit 2, and the rule named.
        FailureCase{{"read", "0x0101"}, 2, "address 0x0101 is odd: words start at even addresses"},
        FailureCase{{"read", "0x2400"}, 2, "memory runs from 0x0000 to 0x23FF"},
        FailureCase{{"read", "0x3F00"}, 2, "0x3F02 (board identity) can be read"},
        FailureCase{{"read", "0x23FE", "2"}, 2, "run past the end of memory at 0x23FF (1 word fits)"},
        FailureCase{{"read", "0x3F02", "1"}, 2, "run past the end of memory"},
        FailureCase{{"read", "0", "4609"}, 2, "word count 4609 is out of range: it runs from 1 to 4608"},
        FailureCase{{"read", "0", "0"}, 2, "at least 1"},
        FailureCase{{"write", "0x3F02", "1"}, 2, "board identity, which is read-only"},
        FailureCase{{"write", "0x0001", "1"}, 2, "is odd"},
        FailureCase{{"write", "0x23FE", "0xAAAA", "0xBBBB"}, 2, "nothing was written"},
        FailureCase{{"write", "0", "0x10000"}, 2, "value 0x10000 is out of range: it runs from 0 to 0xFFFF"},
        FailureCase{{"write-byte", "0x3F00", "1"}, 2, "chip reset, which takes whole words"},
        FailureCase{{"write-byte", "0x3F03", "1"}, 2, "read-only"},
        FailureCase{{"write-byte", "0", "0x100"}, 2, "value 0x100 is out of range: it runs from 0 to 255"},
        FailureCase{{"read-byte", "0x3F04"}, 2, "outside the board"},
        FailureCase{{"protect", "get", "64"}, 2, "protect index 64 is out of range: it runs from 0 to 63"},
        FailureCase{{"protect", "set", "64", "0011223344556677"}, 2, "from 0 to 63"},
        FailureCase{{"protect", "set", "1", "0011"}, 2, "is not 8 bytes in hex"},
        FailureCase{{"protect", "flip"}, 2, "protect takes get or set"},
        FailureCase{{"--interval", "7", "watch"}, 2, "interval runs from 8 to 800"},
        FailureCase{{"--interval", "801", "watch"}, 2, "interval runs from 8 to 800"},
        FailureCase{{"--timeout", "70000", "info"}, 2, "--timeout needs milliseconds from 0 to 65535"},
        FailureCase{{"read", "0x10000000000"}, 2, "is out of range"},
        FailureCase{{"read", "zz"}, 2, "address \"zz\" is not a number"},
        FailureCase{{"read"}, 2, "usage: zelctl read ADDR [WORDS]"},
        FailureCase{{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        FailureCase{{"help", "frobnicate"}, 2, "no command \"frobnicate\""},
        FailureCase{{"--port", "a;b", "info"}, 2, "one location"},
        // The board's own answers.
        FailureCase{{"--board", "1", "info"}, 1, "ZelOpenHandle(1) failed: error 1 (ZEL_ERR_NO_BOARD)"},
        FailureCase{{"load", "/nonexistent/memory.bin"}, 1, "cannot open /nonexistent/memory.bin"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return ArgsName(info.param.args); });

TEST(ZelctlSim, AWordListThatRunsOffTheEndWritesNothing) {
  // One process: the refused write and the read that shows memory unchanged share the board.
  const ProcessResult refused = Zelctl({"--sim", "write", "0x23FC", "0xAAAA", "0xBBBB", "0xCCCC"});
  // 0x23FC and 0x23FE are inside memory and the third word would land on 0x2400, so the list has
  // to be judged as a whole before its first word goes out.
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(refused.err, HasSubstr("3 words from 0x23FC do not fit, so nothing was written"));
  // A "wrote" line here would mean that part of the list had been accepted.
  EXPECT_EQ(refused.out, "");
}

TEST(ZelctlSim, LoadRefusesAFileOfTheWrongSizeBeforeOpeningTheBoard) {
  ScratchDir scratch;
  const std::string file = scratch.File("short.bin");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before zelctl reads it.
  std::ofstream(file, std::ios::binary) << "too short";
  const ProcessResult load = Zelctl({"--sim", "load", file});
  EXPECT_EQ(load.exitCode, 1);
  EXPECT_THAT(load.err, HasSubstr("must hold exactly 9216 bytes"));
  // Failures from the library are reported with the function's name, as in "ZelOpenHandle(1)
  // failed", so the absence of "Zel" shows that the message comes from the file check.
  EXPECT_THAT(load.err, Not(HasSubstr("Zel")));
}

TEST(ZelctlSim, LoadReadsStandardInputAsDumpWritesStandardOutput) {
  const ProcessResult dump = Zelctl({"--sim", "dump", "-"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  // The dump is binary and full of zero bytes. It passes through intact because std::string
  // carries its length and does not stop at a zero.
  const ProcessResult load = Zelctl({"--sim", "load", "-"}, dump.out);
  EXPECT_EQ(load.exitCode, 0) << load.err;
  EXPECT_THAT(load.out, HasSubstr("loaded 9216 bytes (0x0000-0x23FF) from standard input"));
  const ProcessResult shortInput = Zelctl({"--sim", "load", "-"}, "too short");
  EXPECT_EQ(shortInput.exitCode, 1);
  // The 9 is the length of "too short", so the message has to report what was really read.
  EXPECT_THAT(shortInput.err, HasSubstr("standard input must hold exactly 9216 bytes (a dump), it holds 9"));
}

// Writes to /dev/full fail with ENOSPC. The cases run from 9216 bytes down to a single line,
// because short output may sit in a buffer and fail only when it is flushed.
TEST(ZelctlSim, AFailedWriteToStandardOutputIsAFailure) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", "-"}, {"info"}, {"read", "0", "16"}, {"--version"}}) {
    // With sh -c the first argument after the script becomes $0, here zelctl's path, and the rest
    // become "$@". exec replaces the shell, so the exit code is zelctl's own. Only stdout is
    // redirected, which leaves stderr readable for the check.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" --sim \"$@\" > /dev/full", ZELCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = RunProcess(argv);
    EXPECT_EQ(result.exitCode, 1) << JoinArgs(args);
    EXPECT_THAT(result.err, HasSubstr("cannot write standard output: No space left on device"))
        << JoinArgs(args);
  }
}

// Each check is a Python expression over the parsed document d. Bytes are written in memory order,
// low byte first, so the words 256, 258 and 260 (0x0100, 0x0102, 0x0104) appear as '000102010401'.
TEST(ZelctlSim, JsonOutputsAndFailuresParse) {
  if (!HavePython()) GTEST_SKIP() << "python3 not found";
  struct JsonCase {
    std::vector<std::string> args;
    bool onStderr;
    std::string check;
  };
  const JsonCase cases[] = {
      {{"read", "0x0100"}, false, "d['address'] == 256 and d['words'] == [256] and d['bytes'] == '0001'"},
      {{"read", "0x0100", "3"}, false, "d['words'] == [256, 258, 260] and d['bytes'] == '000102010401'"},
      {{"read-byte", "0x0101"}, false, "d == {'address': 257, 'byte': 1}"},
      {{"protect", "get", "5"}, false, "d['entries'] == [{'index': 5, 'bytes': '0505050505050505'}]"},
      {{"protect", "get"}, false, "len(d['entries']) == 64 and d['entries'][63]['bytes'] == '3F' * 8"},
      {{"info"}, false, "d['board']['boardId'] == 1 and d['board']['location'].startswith('/dev/')"},
      {{"--board", "1", "info"},
       true,
       "d['error']['function'] == 'ZelOpenHandle' and d['error']['code'] == 1 and "
       "d['error']['name'] == 'ZEL_ERR_NO_BOARD'"},
  };
  for (const JsonCase& c : cases) {
    std::vector<std::string> args{"--sim", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = Zelctl(args);
    // onStderr selects both the stream to parse and the exit code: a failure puts its JSON object
    // on stderr and exits with 1.
    EXPECT_EQ(result.exitCode, c.onStderr ? 1 : 0) << JoinArgs(c.args) << result.err;
    std::string why;
    const std::string& text = c.onStderr ? result.err : result.out;
    EXPECT_TRUE(JsonHolds(text, c.check, why)) << JoinArgs(c.args) << ": " << text << why;
  }
}

TEST(ZelctlSim, CommandLineMistakesAreJsonToo) {
  if (!HavePython()) GTEST_SKIP() << "python3 not found";
  // The second case has the bad option before --json, so the error must be JSON even when the
  // mistake comes first in reading order. The last case gives no command at all.
  const std::vector<std::string> mistakes[] = {{"--json", "--bogus", "info"}, {"--bogus", "--json", "info"},
                                               {"--json", "frobnicate"},      {"--json", "read"},
                                               {"--json", "read", "0x0101"},  {"--json"}};
  for (const std::vector<std::string>& args : mistakes) {
    const ProcessResult result = Zelctl(args);
    EXPECT_EQ(result.exitCode, 2) << JoinArgs(args);
    EXPECT_EQ(result.out, "") << JoinArgs(args);
    std::string why;
    // list(d) yields the keys, so "error" must be the only one, and the message must not be empty.
    EXPECT_TRUE(JsonHolds(result.err, "list(d) == ['error'] and d['error']['message']", why))
        << JoinArgs(args) << ": " << result.err << why;
  }
}

TEST(ZelctlSim, AReaderThatStopsEarlyEndsZelctlQuietly) {
  // The exit status is zelctl's own (bash's PIPESTATUS), not head's.
  for (const char* command : {"\"$0\" --sim read 0 4608 | head -c 10 > /dev/null",
                              "\"$0\" --sim watch --interval 20 | head -n 3 > /dev/null",
                              "\"$0\" --sim --json watch --interval 20 | head -n 1 > /dev/null"}) {
    // bash is named because PIPESTATUS is not part of plain sh. Spawn restores the default SIGPIPE
    // action and the shell passes it on, so a zelctl killed by that signal would show as 128 + 13
    // = 141. The watch commands have no --duration and depend on the closed pipe to end them. What
    // head prints goes to /dev/null, which leaves the status line alone on stdout.
    const ProcessResult result = RunProcess(
        {"/bin/bash", "-c", std::string(command) + "; echo \"status ${PIPESTATUS[0]}\"", ZELCTL_PATH});
    EXPECT_EQ(result.out, "status 0\n") << command << "\n" << result.err;
    EXPECT_EQ(result.err, "") << command;
  }
}

TEST(ZelctlSim, WatchAsJsonPrintsOneObjectPerSnapshot) {
  if (!HavePython()) GTEST_SKIP() << "python3 not found";
  const ProcessResult watch = Zelctl({"--sim", "--json", "watch", "--interval", "20", "--duration", "1"});
  ASSERT_EQ(watch.exitCode, 0) << watch.err;
  // Each line one object, so the lines joined with commas make a JSON list. The virtual board's
  // snapshots all differ, so each look that found one counts up by one.
  std::string list = watch.out.substr(0, watch.out.size() - 1);
  // The last newline was cut off above, because it would become a trailing comma, which JSON does
  // not allow. "a\nb\n" turns into "a,b".
  std::replace(list.begin(), list.end(), '\n', ',');
  std::string why;
  // Three lines must carry the snapshot numbers 1, 2, 3, which is list(range(1, 4)), so a repeated
  // or skipped number fails. Empty output gives "[]" and fails on len(d) >= 1.
  EXPECT_TRUE(JsonHolds("[" + list + "]",
                        "len(d) >= 1 and all(len(o['gm']) == 1024 and len(o['mfr']) == 16 and o['time'] >= 0 "
                        "for o in d) and [o['snapshot'] for o in d] == list(range(1, len(d) + 1))",
                        why))
      << watch.out << why;
}

TEST(ZelctlSim, WatchWithoutTerminalPrintsPlainFramesForTheDurationGiven) {
  const ProcessResult watch = Zelctl({"--sim", "watch", "--interval", "20", "--duration", "2"});
  ASSERT_EQ(watch.exitCode, 0) << watch.err;
  EXPECT_THAT(watch.out, HasSubstr("snapshot 1 "));
  // The leading newline ties the match to the start of a line. Rows are 0x20 apart, so the 16th
  // starts at 15 * 32 = 480, which is 0x1E0.
  EXPECT_THAT(watch.out, HasSubstr("\n0x1E0 "));  // the 16th and last GM row
  EXPECT_THAT(watch.out, HasSubstr("\nMFR "));
  EXPECT_THAT(watch.out, Not(HasSubstr("\x1b")));  // no ANSI without a terminal
}

TEST(ZelctlSim, WatchStopsCleanlyOnCtrlC) {
  BackgroundProcess watch({ZELCTL_PATH, "--sim", "watch", "--interval", "20"});
  ASSERT_TRUE(watch.started());
  std::string line;
  // Waiting for the first line makes sure that watch is up and running before the signal. Sent
  // earlier, SIGINT could end the program while it was still starting.
  ASSERT_TRUE(watch.ReadLine(line)) << "no snapshot shown";
  EXPECT_THAT(line, HasSubstr("snapshot 1 "));
  watch.Signal(SIGINT);
  // 0 means that auto transfer was stopped and the board closed without an error.
  EXPECT_EQ(watch.Wait(), 0);
}

TEST(ZelctlSim, DemoWalksThroughEveryStep) {
  const ProcessResult demo = Zelctl({"demo", "--duration", "0.5"});
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  // The spaces around each name tie the match to the step's own column, so "word" or "open" inside
  // a sentence does not count.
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
  for (const char* word : {"list", "info", "read-byte", "write-byte", "dump", "load", "reset", "protect",
                           "watch", "demo", "--port", "--timeout", "--trace", "pcapng", "the link is lost"}) {
    EXPECT_THAT(help.out, HasSubstr(word));
  }
  // The two spellings must print the same text, here and for a single command below. No arguments
  // at all is a command line mistake and exits with 2.
  EXPECT_EQ(Zelctl({"help"}).out, help.out);
  EXPECT_EQ(Zelctl({}).exitCode, 2);
  const ProcessResult one = Zelctl({"help", "write"});
  EXPECT_EQ(one.exitCode, 0);
  EXPECT_THAT(one.out, HasSubstr("usage: zelctl write ADDR VALUE..."));
  EXPECT_THAT(one.out, HasSubstr("0x3F02 is read-only"));
  EXPECT_EQ(Zelctl({"write", "--help"}).out, one.out);
  const ProcessResult version = Zelctl({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Compared whole, not as a piece, so an extra line or a change in either version number fails.
  EXPECT_EQ(version.out, "zelctl 1.0.0 (zelport library 1.0.0)\n");
}

// zelctl replay runs a program against the checked-in recording (tests/replay/fixtures) and
// says whether the run followed it; the program's own failure comes first in the exit status.
TEST(ZelctlReplay, SaysWhetherTheRunFollowedTheCapture) {
  // The two literals are joined by the compiler, which works only while the macro expands to a
  // string literal.
  const std::string capture = ZEL_REPLAY_FIXTURES "/field.pcapng";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  // What follows "--" is the program to run. "false" and "true" both give 1, since a run without
  // requests is a failure even when the program succeeds. "exit 127" comes through unchanged, and
  // a program that cannot be started gives the same 127, so the message tells the two apart.
  // Combining --sim with replay is refused as a command line mistake with 2.
  const Case cases[] = {
      {{"replay", capture, "--", ZELCTL_PATH, "info"},
       0,
       "the run followed the capture: 3 requests, 3 matched"},
      {{"replay", capture, "--", ZELCTL_PATH, "read", "0x0500"}, 1, "diverged at request 1 (02 01"},
      {{"replay", capture, "--", "false"}, 1, "the run made no requests of the board"},
      {{"replay", capture, "--", "true"}, 1, "the run made no requests of the board"},
      {{"replay", capture, "--", "sh", "-c", "exit 127"}, 127, "the run made no requests"},
      {{"replay", capture, "--", "/nonexistent/program"}, 127, "cannot run /nonexistent/program"},
      {{"replay", "/dev/null", "--", "true"}, 1, "/dev/null: the file is empty"},
      {{"--sim", "replay", capture, "--", "true"}, 2, "leave out --port and --sim"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = Zelctl(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args.back() << ": " << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.says)) << c.args.back();
    // Only a run that made requests, all of them found in the capture, is called followed.
    if (c.exitCode != 0) {
      // HasSubstr above would still pass if both verdicts were printed, so the wrong one is
      // excluded here.
      EXPECT_THAT(result.err, Not(HasSubstr("followed the capture"))) << c.args.back();
    }
  }
}

}  // namespace
}  // namespace zeltest
