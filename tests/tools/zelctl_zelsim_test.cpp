// SPDX-License-Identifier: MIT
// zelctl against zelsim, a virtual board in a process of its own, reached with --port. The board
// outlives each zelctl run, so round trips span separate invocations, as they would on hardware.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "zelctl_runner.h"
#include "zelsim_control.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ZelctlOnZelsim : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zelsim_.started());
    // zelsim's first line is the slave path of its pseudo-terminal.
    ASSERT_TRUE(zelsim_.ReadLine(port_)) << "zelsim printed no path";
    ASSERT_THAT(port_, testing::StartsWith("/dev/"));
  }
  void TearDown() override {
    zelsim_.Signal(SIGTERM);
    EXPECT_EQ(zelsim_.Wait(), 0);
  }

  // zelctl --port <zelsim> ARGS..., expected to succeed.
  std::string Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port_});
    const ProcessResult result = Zelctl(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  }

  // zelsim's words for a person (on stderr) go into the pipe after its path, unread.
  BackgroundProcess zelsim_{{ZELSIM_PATH}, true};
  std::string port_;
};

TEST_F(ZelctlOnZelsim, WordsBytesAndProtectEntriesWrittenAreReadBack) {
  Run({"write", "0x0200", "0xBEEF", "0x1234"});
  EXPECT_EQ(Run({"read", "0x0202"}), "0x0202: 0x1234\n");
  EXPECT_THAT(Run({"read", "0x0200", "2"}), HasSubstr("0x0200  EF BE 34 12"));
  Run({"write-byte", "0x0201", "0x5A"});
  EXPECT_EQ(Run({"read", "0x0200"}), "0x0200: 0x5AEF\n");
  EXPECT_EQ(Run({"read-byte", "0x0201"}), "0x0201: 0x5A\n");
  Run({"protect", "set", "63", "01:23:45:67:89:AB:CD:EF"});
  EXPECT_EQ(Run({"protect", "get", "63"}), "protect 63: 01 23 45 67 89 AB CD EF\n");
}

TEST_F(ZelctlOnZelsim, LoadedMemoryDumpsBackTheSame) {
  ScratchDir scratch;
  std::string image(9216, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  std::ofstream(scratch.File("image.bin"), std::ios::binary) << image;

  EXPECT_THAT(Run({"load", scratch.File("image.bin")}), HasSubstr("loaded 9216 bytes"));
  Run({"dump", scratch.File("dump.bin")});
  std::ifstream dumped(scratch.File("dump.bin"), std::ios::binary);
  const std::string back{std::istreambuf_iterator<char>(dumped), std::istreambuf_iterator<char>()};
  EXPECT_EQ(back.size(), image.size());
  EXPECT_TRUE(back == image) << "the dump differs from the image loaded";
}

TEST_F(ZelctlOnZelsim, ListNamesTheLocationGiven) {
  EXPECT_THAT(Run({"list"}), HasSubstr("0x123     " + port_ + "\n"));
}

TEST_F(ZelctlOnZelsim, ItsMemoryIsTheSamePatternAsSim) {
  EXPECT_EQ(Run({"read", "0x0100"}), "0x0100: 0x0100\n");
}

TEST_F(ZelctlOnZelsim, AStalledBoardIsShownAsSuchAndComesBack) {
  BackgroundProcess watch({ZELCTL_PATH, "--port", port_, "watch", "--interval", "20"});
  std::string line;
  ASSERT_TRUE(watch.ReadLine(line));
  EXPECT_THAT(line, HasSubstr("snapshot 1 "));
  // A stopped zelsim keeps its pseudo-terminal open and sends nothing: stalled, not gone.
  zelsim_.Signal(SIGSTOP);
  bool stalled = false;
  while (!stalled && watch.ReadLine(line)) stalled = line.starts_with("STALLED: no new snapshot for ");
  EXPECT_TRUE(stalled) << "never shown as stalled";
  zelsim_.Signal(SIGCONT);
  bool resumed = false;
  while (!resumed && watch.ReadLine(line)) resumed = line.starts_with("zelctl watch ");
  EXPECT_TRUE(resumed) << "no frame after the board came back";
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.Wait(), 0);
}

TEST(ZelctlWatch, ABoardThatVanishesEndsTheWatchWithOneLine) {
  BackgroundProcess zelsim({ZELSIM_PATH}, true);
  std::string port;
  ASSERT_TRUE(zelsim.ReadLine(port));
  BackgroundProcess watch({ZELCTL_PATH, "--port", port, "watch", "--interval", "20"}, true);
  std::string line;
  ASSERT_TRUE(watch.ReadLine(line));
  ASSERT_THAT(line, HasSubstr("snapshot 1 "));
  zelsim.Signal(SIGKILL);
  // A library that reports the hang-up ends the watch at once. One that does not lets the
  // snapshot reads go on with the last snapshot, so the board shows as stalled instead: that is
  // the library's part, not zelctl's, and this test then has nothing to judge.
  // Only zelctl's own lines count: the frames before the end are not messages.
  std::string said;
  while (watch.ReadLine(line)) {
    if (line.starts_with("zelctl:")) said += line + "\n";
    if (line.starts_with("STALLED")) {
      watch.Signal(SIGINT);
      watch.Wait();
      GTEST_SKIP() << "this library does not end snapshot reads with 11 when the port hangs up";
    }
  }
  EXPECT_EQ(watch.Wait(), 1);
  const std::string& rest = watch.Unread();
  for (size_t start = 0, end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1) {
    if (rest.compare(start, 7, "zelctl:") == 0) said += rest.substr(start, end + 1 - start);
  }
  EXPECT_THAT(said, testing::MatchesRegex("zelctl: the board is gone \\(link lost[^\n]*\n")) << said;
}

TEST(ZelctlWrite, ABoardThatFailsPartWaySaysHowMuchWasWritten) {
  ScratchDir scratch;
  const std::string control = scratch.File("board.ctl");
  BackgroundProcess zelsim({ZELSIM_PATH, "--control", control}, true);
  std::string port;
  ASSERT_TRUE(zelsim.ReadLine(port));
  ControlClient board(control);
  // zelctl's requests: GET_VERSION when it opens the board, then one per word or block. The
  // third request, the second word, is refused.
  for (const char* fault : {"fault none", "fault none", "fault result-code code=0"})
    ASSERT_EQ(board.Ask(fault), "ok");
  const ProcessResult words = Zelctl({"--port", port, "write", "0x0200", "1", "2", "3"});
  EXPECT_EQ(words.exitCode, 1);
  EXPECT_THAT(words.err, HasSubstr("ZelWriteWord(0x0202, 0x0002) failed: error 6"));
  EXPECT_THAT(words.err, HasSubstr("1 word was written (0x0200-0x0201)"));
  EXPECT_EQ(board.Ask("word 0x0200"), "ok 1");

  // Blocks of 384 words: the fourth request, the third block, is refused.
  for (const char* fault : {"fault none", "fault none", "fault none", "fault result-code code=0"}) {
    ASSERT_EQ(board.Ask(fault), "ok");
  }
  const ProcessResult load = Zelctl({"--port", port, "load", "-"}, std::string(9216, '\x11'));
  EXPECT_EQ(load.exitCode, 1);
  EXPECT_THAT(load.err, HasSubstr("1536 of 9216 bytes were written (0x0000-0x05FF)"));
}

struct OpenFailureCase {
  std::string location;
  std::string reason;
};

TEST(ZelctlPort, AnUnopenableLocationIsReportedWithTheSystemsReason) {
  ScratchDir scratch;
  std::ofstream(scratch.File("plain-file")) << "x";
  // A port bound but not listening refuses connections, and no other program takes it meanwhile.
  const int closedPort = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(closedPort, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(closedPort, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refusing = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const OpenFailureCase cases[] = {
      {"/dev/nosuch", "cannot open /dev/nosuch: no such file"},
      {"socket://" + refusing, refusing + " refused the connection"},
      {"rfc2217://" + refusing, refusing + " refused the connection"},
      {"/dev/null", "cannot open /dev/null: not a terminal"},
      {scratch.File(""), "it is a directory, not a serial device"},
      {scratch.File("plain-file"), "not a terminal"},
  };
  for (const OpenFailureCase& c : cases) {
    const ProcessResult result = Zelctl({"--port", c.location, "info"});
    EXPECT_EQ(result.exitCode, 1) << c.location;
    EXPECT_THAT(result.err, HasSubstr(c.reason)) << c.location;
    EXPECT_THAT(result.err, HasSubstr("(error 2, ZEL_ERR_OPEN_FAILED)")) << c.location;
    EXPECT_THAT(result.err, Not(HasSubstr("four boards"))) << c.location;
  }
  close(closedPort);
}

// A board that another zelctl holds, on zelsim's pseudo-terminal and on its TCP port (which turns
// a second client away with ser2net's words): the second zelctl is told who has it, and the
// first one's watch goes on.
TEST(ZelctlPort, ABoardInUseIsSaidToBe) {
  struct Case {
    std::vector<std::string> zelsim;
    std::string reason;  // after the location's HOST:PORT for a TCP port
  };
  const Case cases[] = {
      {{ZELSIM_PATH}, "in use by another program"},
      {{ZELSIM_PATH, "--listen", "0"}, "in use by another client at "},
  };
  for (const Case& c : cases) {
    BackgroundProcess zelsim(c.zelsim, true);
    std::string location;
    ASSERT_TRUE(zelsim.ReadLine(location));
    SCOPED_TRACE(location);
    const bool tcp = location.starts_with("socket://");
    BackgroundProcess holder({ZELCTL_PATH, "--port", location, "watch"});
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line));
    const ProcessResult second = Zelctl({"--port", location, "info"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.err, HasSubstr(c.reason + (tcp ? location.substr(location.find("://") + 3) : "")));
    EXPECT_THAT(second.err, HasSubstr("(error 2, ZEL_ERR_OPEN_FAILED)"));
    ASSERT_TRUE(holder.ReadLine(line)) << "the first client's watch goes on";
    holder.Signal(SIGINT);
    EXPECT_EQ(holder.Wait(), 0);
    zelsim.Signal(SIGTERM);
    EXPECT_EQ(zelsim.Wait(), 0);
  }
}

}  // namespace
}  // namespace zeltest
