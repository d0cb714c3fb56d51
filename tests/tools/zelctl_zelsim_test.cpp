// zelctl against zelsim, a virtual board in a process of its own, reached with --port. The board
// outlives each zelctl run, so round trips span separate invocations, as they would on hardware.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "zelctl_runner.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;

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

  BackgroundProcess zelsim_{{ZELSIM_PATH}};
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

TEST_F(ZelctlOnZelsim, ListNamesThePortGiven) {
  EXPECT_THAT(Run({"list"}), HasSubstr("0x123     " + port_ + "\n"));
}

TEST(ZelctlPort, APortThatCannotBeOpenedIsReportedAsSuch) {
  const ProcessResult result = Zelctl({"--port", "/nonexistent/tty", "info"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("ZelOpenHandle(0) failed: error 2 (ZEL_ERR_OPEN_FAILED)"));
}

}  // namespace
}  // namespace zeltest
