// SPDX-License-Identifier: MIT
// Captures into named pipes, from the DLL's code under wine, where pipes are not FIFOs: a pipe
// name no server has made, a server that never reads and a server that leaves. Each time every
// exchange completes, every close returns, and each thing that went wrong costs one line on
// standard error. The boards are zelsim's, from ZEL_WINE_BOARDS (scripts/windows-test.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device_source.h"
#include "pcapng_writer.h"
#include "remote_board.h"
#include "zelport.h"

namespace zel::wintest {
namespace {

// What the library writes on standard error while it lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const std::string& file) : file_(file) {
    std::fflush(stderr);
    saved_ = _dup(2);
    const int fd = _open(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    _dup2(fd, 2);
    _close(fd);
  }
  ~StandardErrorCapture() { Restore(); }
  std::vector<std::string> Lines() {
    Restore();
    std::ifstream in(file_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    std::remove(file_.c_str());
    return lines;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    _dup2(saved_, 2);
    _close(saved_);
    saved_ = -1;
  }
  std::string file_;
  int saved_ = -1;
};

class WinePipeSink : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto infos = RemoteBoardsFromEnvironment();
    if (infos.empty())
      GTEST_SKIP() << "no virtual boards: scripts/windows-test.sh provides them (ZEL_WINE_BOARDS)";
    for (RemoteBoard* board : RemoteBoards()) board->Ok("clear-script");
    source_ = std::make_unique<RemoteBoardSource>(infos);
    SetDeviceSource(source_.get());
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    errors_ = std::string(folder) + "zel-pipe-sink-" + std::to_string(GetCurrentProcessId()) + ".txt";
  }

  void TearDown() override {
    SetEnvironmentVariableA("ZELPORT_TRACE", nullptr);
    SetDeviceSource(nullptr);
  }

  // A pipe name of its own for each test; the process keeps its sinks.
  static std::string PipeName(const char* what) {
    return "\\\\.\\pipe\\zel-trace-" + std::to_string(GetCurrentProcessId()) + "-" + what;
  }

  // The server end of a pipe that the library will write into.
  static HANDLE MakePipe(const std::string& name) {
    return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  }

  // Opens board 0, runs `count` exchanges (whole blocks, or words) and closes it; returns how
  // many exchanges failed.
  static int ExchangesOnFreshHandle(int count, bool blocks) {
    const ZelHandle board = ZelOpenHandle(0);
    EXPECT_NE(board, ZEL_INVALID_HANDLE) << "LastError " << ZelGetLastError();
    int failed = 0;
    uint16_t word = 0;
    uint8_t block[768];
    for (int i = 0; i < count; ++i) {
      const int32_t done =
          blocks ? ZelReadData(board, 0x0000, 384, block) : ZelReadWord(board, 0x0010, &word);
      if (done != 1) ++failed;
    }
    EXPECT_EQ(ZelCloseHandle(board), 1);
    return failed;
  }

  std::unique_ptr<RemoteBoardSource> source_;
  std::string errors_;
};

TEST_F(WinePipeSink, PipeNoServerMadeIsReportedOnceAndTheBoardGoesOnUntraced) {
  const std::string pipe = PipeName("none");
  SetEnvironmentVariableA("ZELPORT_TRACE", pipe.c_str());
  StandardErrorCapture errors(errors_);
  EXPECT_EQ(ExchangesOnFreshHandle(5, false), 0);
  EXPECT_EQ(ExchangesOnFreshHandle(5, false), 0);
  const auto lines = errors.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(pipe), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("tracing is off"), std::string::npos) << lines[0];
}

TEST_F(WinePipeSink, ServerThatLeavesEndsTheCapture) {
  const std::string pipe = PipeName("leaves");
  const HANDLE server = MakePipe(pipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  SetEnvironmentVariableA("ZELPORT_TRACE", pipe.c_str());
  StandardErrorCapture errors(errors_);
  const ZelHandle board = ZelOpenHandle(0);
  ASSERT_NE(board, ZEL_INVALID_HANDLE) << "LastError " << ZelGetLastError();
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(board, 0x0010, &word), 1);
  DisconnectNamedPipe(server);
  CloseHandle(server);
  int failed = 0;
  for (int i = 0; i < 20; ++i) failed += ZelReadWord(board, 0x0010, &word) == 1 ? 0 : 1;
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ZelCloseHandle(board), 1);
  EXPECT_EQ(ExchangesOnFreshHandle(5, false), 0);
  const auto lines = errors.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(pipe), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("tracing is off"), std::string::npos) << lines[0];
}

// The pipe's buffer fills, then the queue; the records that find no room are dropped and the
// board's statistics count them once the server reads.
TEST_F(WinePipeSink, ServerThatNeverReadsCostsRecordsNotExchanges) {
  const std::string pipe = PipeName("stalled");
  const HANDLE server = MakePipe(pipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  SetEnvironmentVariableA("ZELPORT_TRACE", pipe.c_str());
  StandardErrorCapture errors(errors_);
  // Each about 900 bytes of records: far more than the pipe and the queue hold.
  EXPECT_EQ(ExchangesOnFreshHandle(2000, true), 0);
  const auto lines = errors.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("records are dropped"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("before its last records were written"), std::string::npos) << lines[1];

  // Reads until statistics with drops come by; the bound only keeps a broken library from
  // hanging the test.
  std::vector<uint8_t> bytes;
  size_t at = 0;
  uint64_t dropped = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (dropped == 0 && std::chrono::steady_clock::now() < giveUp) {
    DWORD ready = 0;
    if (!PeekNamedPipe(server, nullptr, 0, nullptr, &ready, nullptr)) break;
    if (ready == 0) {
      Sleep(10);
      continue;
    }
    std::vector<uint8_t> chunk(ready);
    DWORD got = 0;
    if (!ReadFile(server, chunk.data(), ready, &got, nullptr)) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    const auto le32 = [&bytes](size_t from) {
      return uint32_t{bytes[from]} | uint32_t{bytes[from + 1]} << 8 | uint32_t{bytes[from + 2]} << 16 |
             uint32_t{bytes[from + 3]} << 24;
    };
    while (bytes.size() - at >= 12 && bytes.size() - at >= le32(at + 4)) {
      const uint32_t length = le32(at + 4);
      ASSERT_TRUE(length >= 12 && length % 4 == 0) << "block at " << at;
      if (le32(at) == pcapng::kInterfaceStatisticsType)
        dropped = le32(at + 24) | uint64_t{le32(at + 28)} << 32;
      at += length;
    }
  }
  CloseHandle(server);
  EXPECT_GT(dropped, 0u);
}

}  // namespace
}  // namespace zel::wintest
