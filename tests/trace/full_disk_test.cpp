// SPDX-License-Identifier: MIT
// A capture on a disk that fills: tracing ends with one line, the exchanges go on, and the file
// ends with its last whole block, so that it replays. The disk is a 64 KiB tmpfs mounted in a
// private mount namespace (unshare), which only this test's child process sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "recorded_session.h"
#include "replay_answers.h"
#include "trace_helpers.h"

namespace zel::test {
namespace {

constexpr int kNoNamespace = 77;  // the child's status when no private mount could be made

TEST_F(BoardFixture, ACaptureOnAFullDiskEndsWithItsLastWholeBlockAndReplays) {
  if (const char* device = std::getenv("ZEL_FULL_DISK_CHILD")) {
    // The child, inside the namespace: exchanges enough to fill the disk several times over.
    SetDeviceSource(nullptr);
    setenv("ZELPORT_SCAN", "0", 1);
    setenv("ZELPORT_DEVICES", device, 1);
    const ZelHandle board = ZelOpenHandle(0);
    bool done = board != ZEL_INVALID_HANDLE;
    uint16_t block[384];  // the count is in words
    for (int i = 0; done && i < 600; ++i) done = ZelReadData(board, 0x0000, std::size(block), block) == 1;
    done = ZelCloseHandle(board) == 1 && done;
    std::exit(done ? 0 : 1);
  }
  ScratchFolder folder;
  AddBoard();
  const std::string disk = folder.File("disk");
  const std::string kept = folder.File("kept.pcapng");
  const std::string errors = folder.File("stderr.txt");
  std::filesystem::create_directory(disk);
  // The capture is copied out before the namespace, and the tmpfs with it, goes away.
  const std::string script =
      "mount -t tmpfs -o size=64k zel-full \"$1\" || exit " + std::to_string(kNoNamespace) +
      "\n\"$2\" \"$3\" 2>\"$4\"; status=$?; cp \"$1/trace.pcapng\" \"$5\"; exit $status";
  std::vector<std::string> environment = {"ZEL_FULL_DISK_CHILD=" + Board().SlavePath(),
                                          "ZELPORT_TRACE=" + disk + "/trace.pcapng"};
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {
      "unshare",
      geteuid() == 0 ? "-m" : "-rm",
      "sh",
      "-c",
      script,
      "sh",
      disk,
      std::filesystem::read_symlink("/proc/self/exe").string(),
      "--gtest_filter=BoardFixture.ACaptureOnAFullDiskEndsWithItsLastWholeBlockAndReplays",
      errors,
      kept};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "unshare", &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) GTEST_SKIP() << "unshare cannot be run: no private mount namespace for the full disk";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == kNoNamespace || (WEXITSTATUS(status) == 1 && !std::filesystem::exists(errors))) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs here (unshare or mount refused)";
  }
  std::ifstream said(errors);
  const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  ASSERT_EQ(WEXITSTATUS(status), 0) << "an exchange failed once the disk was full:\n" << text;

  EXPECT_NE(text.find("No space left on device; tracing is off"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

  // Whole blocks to the end, and a replay that answers what was recorded.
  auto session = std::make_shared<replay::RecordedSession>();
  std::string error;
  ASSERT_TRUE(replay::LoadSessionFile(kept, std::nullopt, *session, error)) << error;
  EXPECT_FALSE(session->cut) << "the capture ends inside a block";
  ASSERT_GT(session->requests.size(), 10u);
  EXPECT_LE(std::filesystem::file_size(kept), 64u * 1024);
  replay::ReplayAnswers answers(session, {.strict = true, .speed = 0});
  sim::OutputSchedule output;
  const auto now = sim::OutputSchedule::Clock::now();
  for (uint32_t i = 0; i < session->requests.size(); ++i) {
    const auto& recorded = session->requests[i];
    const uint8_t* content = session->bytes.data() + recorded.bytesAt;
    answers.Answer(
        sim::Request{content[0], static_cast<uint16_t>(i), {content + 1, content + recorded.length}}, now,
        output);
  }
  EXPECT_TRUE(answers.Summary().Followed()) << answers.Summary().Text();
}

}  // namespace
}  // namespace zel::test
