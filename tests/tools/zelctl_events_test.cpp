// SPDX-License-Identifier: MIT
// zelctl events and zelctl wait against zelsim, reached through the link it keeps (--link): the
// board unplugged and plugged in again through its control channel leaves and arrives, as the
// events library sees a listed location's file go and come.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "zelctl_runner.h"
#include "zelsim_control.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;

// Whether the process has a handler for SIGINT, looked up in /proc (SigCgt) until it has one;
// false only when it never does.
bool CatchesCtrlC(pid_t pid) {
  for (int look = 0; look < 2000; ++look) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0 &&
          ((std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1) != 0) {
        return true;
      }
    }
    usleep(10 * 1000);
  }
  return false;
}

class ZelctlEvents : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zelsim_.started());
    std::string path;
    ASSERT_TRUE(zelsim_.ReadLine(path)) << "zelsim printed no path";
    board_ = std::make_unique<ControlClient>(control_);
  }
  void TearDown() override {
    board_.reset();
    zelsim_.Signal(SIGTERM);
    EXPECT_EQ(zelsim_.Wait(), 0);
  }
  std::vector<std::string> Zelctl(std::vector<std::string> args) const {
    args.insert(args.begin(), {ZELCTL_PATH, "--port", link_});
    return args;
  }

  ScratchDir scratch_;
  const std::string link_ = scratch_.File("board");
  const std::string control_ = scratch_.File("board.ctl");
  BackgroundProcess zelsim_{{ZELSIM_PATH, "--link", link_, "--control", control_}, true};
  std::unique_ptr<ControlClient> board_;
};

TEST_F(ZelctlEvents, EventsPrintsTheBoardPresentThenEachUnplugAndPlugUntilCtrlC) {
  BackgroundProcess events(Zelctl({"events"}));
  std::string line;
  ASSERT_TRUE(events.ReadLine(line));
  EXPECT_EQ(line, "arrived " + link_);
  EXPECT_EQ(board_->Ask("unplug"), "ok");
  ASSERT_TRUE(events.ReadLine(line));
  EXPECT_EQ(line, "left " + link_);
  EXPECT_THAT(board_->Ask("plug"), testing::StartsWith("ok /dev/"));
  ASSERT_TRUE(events.ReadLine(line));
  EXPECT_EQ(line, "arrived " + link_);
  events.Signal(SIGINT);
  EXPECT_EQ(events.Wait(), 0);
}

TEST_F(ZelctlEvents, JsonEventsCarryEveryFieldNullWhereUnknown) {
  if (!HavePython()) GTEST_SKIP() << "python3 checks the JSON";
  BackgroundProcess events(Zelctl({"--json", "events", "--duration", "60"}));
  std::string line;
  ASSERT_TRUE(events.ReadLine(line));
  std::string why;
  EXPECT_TRUE(JsonHolds(line,
                        "d['kind'] == 'arrived' and d['location'] == '" + link_ +
                            "' and d['vendor_id'] is None and d['product_id'] is None and "
                            "d['serial_number'] is None and d['interface_number'] is None and "
                            "d['time_ns'] > 0 and d['detail'] == ''",
                        why))
      << line << "\n"
      << why;
  events.Signal(SIGINT);
  EXPECT_EQ(events.Wait(), 0);
}

TEST_F(ZelctlEvents, WaitReturnsForABoardPresentAndWaitGoneForItsUnplug) {
  ProcessResult present = RunProcess(Zelctl({"wait"}));
  EXPECT_EQ(present.exitCode, 0) << present.err;
  EXPECT_EQ(present.out, link_ + "\n");

  BackgroundProcess gone(Zelctl({"wait", "--gone"}));
  // The waiter is ready once it counted the board; a plug and unplug before that would pass it
  // by, so the board goes only after zelctl has had its look (an unplug it missed ends it too).
  EXPECT_EQ(board_->Ask("unplug"), "ok");
  std::string line;
  ASSERT_TRUE(gone.ReadLine(line));
  EXPECT_EQ(line, link_);
  EXPECT_EQ(gone.Wait(), 0);

  const ProcessResult timedOut = RunProcess(Zelctl({"wait", "--duration", "0.2"}));
  EXPECT_EQ(timedOut.exitCode, 3);
  EXPECT_THAT(timedOut.err, HasSubstr("no board arrived within 0.2 s"));

  BackgroundProcess arrival(Zelctl({"wait"}));
  EXPECT_THAT(board_->Ask("plug"), testing::StartsWith("ok /dev/"));
  ASSERT_TRUE(arrival.ReadLine(line));
  EXPECT_EQ(line, link_);
  EXPECT_EQ(arrival.Wait(), 0);
}

TEST_F(ZelctlEvents, WaitInterruptedByCtrlCSaysSo) {
  EXPECT_EQ(board_->Ask("unplug"), "ok");
  BackgroundProcess waiter(Zelctl({"wait"}), true);
  // Ctrl-C is sent once zelctl catches it, not before (it would end as the default does).
  ASSERT_TRUE(CatchesCtrlC(waiter.pid()));
  waiter.Signal(SIGINT);
  EXPECT_EQ(waiter.Wait(), 130);
  EXPECT_THAT(waiter.Unread(), HasSubstr("zelctl: interrupted"));
}

}  // namespace
}  // namespace zeltest
