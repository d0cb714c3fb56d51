// zelsim as a program: prints the slave path, serves it, ends cleanly on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

TEST(ZelsimProcess, BadOptionEndsWithAnError) {
  FILE* output = nullptr;
  const pid_t pid = Launch({"--board-id", "9"}, output);
  ASSERT_GT(pid, 0);
  EXPECT_NE(ExitCode(pid), 0);
  fclose(output);
}

}  // namespace
}  // namespace zel::sim
