// SPDX-License-Identifier: MIT
// zelsim as a program: prints the slave path (or, with --listen, its TCP location), serves it,
// ends cleanly on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "raw_port.h"
#include "wire_format.h"

namespace zel::sim {
namespace {

using test::RawPort;
using test::ResponseFrame;

// Runs zelsim with the arguments; its standard output comes back through `output`.
pid_t Launch(std::vector<const char*> arguments, FILE*& output) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  arguments.insert(arguments.begin(), ZELSIM_PATH);
  arguments.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    execv(ZELSIM_PATH, const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  close(fds[1]);
  output = fdopen(fds[0], "r");
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ZelsimProcess, ServesTheBoardItWasAskedForUntilTerminated) {
  FILE* output = nullptr;
  const pid_t pid = Launch({"--firmware-version", "155", "--board-id", "2"}, output);
  ASSERT_GT(pid, 0);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, output), nullptr);
  std::string path(line);
  ASSERT_FALSE(path.empty());
  path.pop_back();  // the newline
  {
    RawPort port(path);
    ASSERT_TRUE(port.IsOpen()) << path;
    EXPECT_EQ(port.Exchange(wire::GET_VERSION, 1),
              ResponseFrame(wire::GET_VERSION, 1, 0, {1, 0x55, 0x01, 0x00}));
    EXPECT_EQ(port.Exchange(wire::READ_WORD, 2, {0x3F, 0x02}),
              ResponseFrame(wire::READ_WORD, 2, 0, {1, 0x00, 0x02}));
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitCode(pid), 0);
  fclose(output);
}

// A blocking TCP connection to 127.0.0.1:port whose reads give up after a generous deadline (only
// a hang runs into it).
int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval deadline{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Exactly `count` bytes, or what came before the connection closed or the deadline.
std::string ReadExactly(int fd, size_t count) {
  std::string bytes;
  char chunk[512];
  while (bytes.size() < count) {
    const ssize_t got = recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

std::string ReadLine(FILE* output) {
  char line[256] = {};
  if (fgets(line, sizeof line, output) == nullptr) return {};
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(ZelsimProcess, ListensOnTcpAndTakesControlCommandsOverTcp) {
  FILE* output = nullptr;
  const pid_t pid = Launch({"--listen", "0", "--control-port", "127.0.0.1:0"}, output);
  ASSERT_GT(pid, 0);
  const std::string location = ReadLine(output);
  const std::string control = ReadLine(output);
  ASSERT_TRUE(location.starts_with("socket://127.0.0.1:")) << location;
  ASSERT_TRUE(control.starts_with("127.0.0.1:")) << control;
  const int board =
      ConnectLoopback(static_cast<uint16_t>(std::stoi(location.substr(location.rfind(':') + 1))));
  const int script =
      ConnectLoopback(static_cast<uint16_t>(std::stoi(control.substr(control.rfind(':') + 1))));
  ASSERT_GE(board, 0);
  ASSERT_GE(script, 0);

  // A fault scripted through the control port shapes the next answer on the board's port.
  const std::string commands = "ping t1\nset-word 0x100 0xBEEF\nfault result-code code=0\n";
  ASSERT_EQ(send(script, commands.data(), commands.size(), 0), static_cast<ssize_t>(commands.size()));
  EXPECT_EQ(ReadExactly(script, 12), "ok t1\nok\nok\n");
  const auto exchange = [&](uint8_t command, uint16_t sequence, const std::vector<uint8_t>& payload,
                            const std::vector<uint8_t>& expected) {
    const auto request = test::RequestFrame(command, sequence, payload);
    EXPECT_EQ(send(board, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    const std::string answer = ReadExactly(board, expected.size());
    return std::vector<uint8_t>(answer.begin(), answer.end());
  };
  const auto refused = ResponseFrame(wire::READ_WORD, 1, 0, {0});
  EXPECT_EQ(exchange(wire::READ_WORD, 1, {0x01, 0x00}, refused), refused);
  const auto word = ResponseFrame(wire::READ_WORD, 2, 0, {1, 0xBE, 0xEF});
  EXPECT_EQ(exchange(wire::READ_WORD, 2, {0x01, 0x00}, word), word);
  close(board);
  close(script);
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitCode(pid), 0);
  fclose(output);
}

// The exit status of zelsim once it ended, or -1 when it still runs after `bound` (then killed).
int ExitCodeWithin(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A client that asked to wait an hour for requests that never come does not keep zelsim from
// stopping, whichever channel carried the wait.
TEST(ZelsimProcess, StopsPromptlyWhileAControlClientWaitsForRequests) {
  for (const bool overTcp : {true, false}) {
    SCOPED_TRACE(overTcp ? "control port" : "control FIFO");
    const std::string fifo = "/tmp/zel-wait-" + std::to_string(getpid()) + ".fifo";
    FILE* output = nullptr;
    const pid_t pid = overTcp ? Launch({"--listen", "0", "--control-port", "127.0.0.1:0"}, output)
                              : Launch({"--listen", "0", "--control", fifo.c_str()}, output);
    ASSERT_GT(pid, 0);
    ReadLine(output);  // the board's location
    int script = -1;
    int replies = -1;
    if (overTcp) {
      const std::string control = ReadLine(output);
      script = ConnectLoopback(static_cast<uint16_t>(std::stoi(control.substr(control.rfind(':') + 1))));
      replies = script;
    } else {
      // The FIFOs exist once the location is printed.
      replies = open((fifo + ".reply").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      script = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    }
    ASSERT_GE(script, 0);
    ASSERT_GE(replies, 0);
    const std::string commands = "ping w\nwait-requests 5 3600000\n";
    ASSERT_EQ(write(script, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    // The ping's reply says the channel has the line; the wait follows it at once.
    std::string reply;
    for (int i = 0; i < 500 && reply.find('\n') == std::string::npos; ++i) {
      char chunk[64];
      const ssize_t got = read(replies, chunk, sizeof chunk);
      if (got > 0)
        reply.append(chunk, static_cast<size_t>(got));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(reply, "ok w\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
    // Within a second on an idle machine; the bound leaves room for a loaded one.
    EXPECT_EQ(ExitCodeWithin(pid, std::chrono::seconds(20)), 0);
    if (!overTcp) close(replies);
    close(script);
    fclose(output);
  }
}

// Peak memory (KiB) of `zelsim --replay` on a capture of `interfaces` interface blocks of the
// board's link type and nothing else; the replay refuses it for holding no request.
long ReplayPeakKiB(int interfaces) {
  const std::string path = "/tmp/zel-interfaces-" + std::to_string(getpid()) + ".pcapng";
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return -1;
    const auto le32 = [](std::vector<uint8_t>& out, uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint8_t> bytes;
    le32(bytes, 0x0A0D0D0A);
    le32(bytes, 28);
    le32(bytes, 0x1A2B3C4D);
    le32(bytes, 1);  // version 1.0
    le32(bytes, 0xFFFFFFFF);
    le32(bytes, 0xFFFFFFFF);
    le32(bytes, 28);
    for (int i = 0; i < interfaces; ++i) {
      le32(bytes, 1);  // an interface description without options
      le32(bytes, 20);
      le32(bytes, 252);
      le32(bytes, 0);
      le32(bytes, 20);
    }
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
  }
  FILE* output = nullptr;
  const pid_t pid = Launch({"--replay", path.c_str()}, output);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return -1;
  int status = 0;
  rusage usage{};
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  std::remove(path.c_str());
  fclose(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  return usage.ru_maxrss;
}

// A million interface blocks (20 MB) cost little more than one: the replay's memory stays far
// below the file's size (it once took 53 times the file). Measured against a one-block capture, so
// that a sanitizer's own overhead cancels out.
TEST(ZelsimProcess, ReplayOfManyInterfaceBlocksStaysSmall) {
  const long one = ReplayPeakKiB(1);
  const long many = ReplayPeakKiB(1000000);
  ASSERT_GT(one, 0);
  EXPECT_LT(many - one, 48 * 1024) << "peak KiB: " << many << " against " << one;
}

TEST(ZelsimProcess, BadOptionEndsWithAnError) {
  FILE* output = nullptr;
  const pid_t pid = Launch({"--board-id", "9"}, output);
  ASSERT_GT(pid, 0);
  EXPECT_NE(ExitCode(pid), 0);
  fclose(output);
}

}  // namespace
}  // namespace zel::sim
