// SPDX-License-Identifier: MIT
// The bound the README states for a location that goes nowhere ("fails within about 2 s") holds
// for zelctl as for the library: the open, the search for its reason and doctor's checks
// together, and the message names the same number. The margin is generous (5 s, where the old
// behaviour took 7 s); the timing is not what is measured, only that no second wait is added.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tcp_socket.h"
#include "zelctl_runner.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;

// A loopback port whose connections hang: it listens with a backlog the test fills with
// connections nobody accepts, so the system drops every further SYN and a connect waits.
class HangingPort {
 public:
  HangingPort() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    for (int tries = 0; tries < 16; ++tries) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      fillers_.push_back(fd);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
      pollfd done{fd, POLLOUT, 0};
      if (poll(&done, 1, 300) == 0) {  // this one hangs: the queue is full
        hangs_ = true;
        return;
      }
    }
  }
  ~HangingPort() {
    for (const int fd : fillers_) close(fd);
    close(listener_);
  }
  bool hangs() const { return hangs_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool hangs_ = false;
  std::vector<int> fillers_;
};

TEST(ZelctlBounds, ALocationThatGoesNowhereFailsWithinTheLibrarysBound) {
  HangingPort nowhere;
  ASSERT_TRUE(nowhere.hangs()) << "the loopback backlog never filled";
  const std::string within = "within " + std::to_string(zel::kConnectBoundMs / 1000) + " s";
  struct Case {
    std::vector<std::string> args;
    const char* says;  // on stdout (doctor) or stderr
  };
  const std::string raw = "socket://" + nowhere.Address();
  const std::string telnet = "rfc2217://" + nowhere.Address();
  const Case cases[] = {
      {{"env", "ZELPORT_SCAN=0", "ZELPORT_DEVICES=", ZELCTL_PATH, "--port", raw, "info"}, "no reply from"},
      {{"env", "ZELPORT_SCAN=0", "ZELPORT_DEVICES=" + telnet, ZELCTL_PATH, "read", "0"}, "no reply from"},
      {{"env", "ZELPORT_SCAN=0", "ZELPORT_DEVICES=" + raw, ZELCTL_PATH, "doctor"}, "no reply from"},
      {{"env", "ZELPORT_SCAN=0", "ZELPORT_DEVICES=" + raw, ZELCTL_PATH, "doctor", "--json"}, "no reply from"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = RunProcess(c.args);
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string said = result.out + result.err;
    EXPECT_EQ(result.exitCode, 1) << said;
    EXPECT_THAT(said, HasSubstr(c.says)) << c.args.back();
    EXPECT_THAT(said, HasSubstr(within)) << c.args.back();
    EXPECT_LT(took, std::chrono::seconds(5)) << c.args.back() << "\n" << said;
  }
}

}  // namespace
}  // namespace zeltest
