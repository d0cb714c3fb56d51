// SPDX-License-Identifier: MIT
// Captures into pipes: a FIFO nobody opens, one whose reader leaves and one whose reader never
// reads. Each time every exchange completes, every close returns and the process lives on (a
// SIGPIPE would end this test program), and each thing that went wrong costs one line on
// standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "pcapng_writer.h"
#include "trace_helpers.h"

namespace zel::test {
namespace {

class PipeSink : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    AddBoard();
  }

  std::string MakeFifo(const std::string& name) {
    const std::string path = folder_.File(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  // Opens board 0, runs `count` exchanges (a written word, a read word, a whole block in turn)
  // and closes it; returns how many exchanges failed.
  static int ExchangesOnFreshHandle(int count) {
    const ZelHandle board = ZelOpenHandle(0);
    EXPECT_NE(board, ZEL_INVALID_HANDLE) << "LastError " << ZelGetLastError();
    int failed = 0;
    uint16_t word = 0;
    uint8_t block[768];
    for (int i = 0; i < count; ++i) {
      const uint16_t address = static_cast<uint16_t>((i * 2) % 0x2000);
      int32_t done = 0;
      switch (i % 3) {
        case 0: done = ZelWriteWord(board, address, static_cast<uint16_t>(i)); break;
        case 1: done = ZelReadWord(board, address, &word); break;
        default: done = ZelReadData(board, 0x0000, 384, block); break;
      }
      if (done != 1) ++failed;
    }
    EXPECT_EQ(ZelCloseHandle(board), 1);
    return failed;
  }

  static bool SigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }

  ScratchFolder folder_;
};

TEST_F(PipeSink, FifoNobodyOpensIsReportedOnceAndTheBoardGoesOnUntraced) {
  const std::string fifo = MakeFifo("nobody.pcapng");
  TraceVariable trace(fifo);
  StandardErrorCapture errors(folder_.File("stderr.txt"));
  // Opening would wait for a reader for good if it waited at all.
  EXPECT_EQ(ExchangesOnFreshHandle(6), 0);
  EXPECT_EQ(ExchangesOnFreshHandle(6), 0);
  const auto lines = errors.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(fifo), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("no process reads"), std::string::npos) << lines[0];
}

TEST_F(PipeSink, ReaderThatLeavesEndsTheCaptureNotTheProcess) {
  const std::string fifo = MakeFifo("leaves.pcapng");
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TraceVariable trace(fifo);
  StandardErrorCapture errors(folder_.File("stderr.txt"));
  const ZelHandle board = ZelOpenHandle(0);
  ASSERT_NE(board, ZEL_INVALID_HANDLE) << "LastError " << ZelGetLastError();
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(board, 0x0010, &word), 1);
  close(reader);
  // The records of these go to a pipe without a reader.
  int failed = 0;
  for (int i = 0; i < 20; ++i) failed += ZelReadWord(board, 0x0010, &word) == 1 ? 0 : 1;
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ZelCloseHandle(board), 1);
  // A board opened afterwards goes untraced without another line.
  EXPECT_EQ(ExchangesOnFreshHandle(6), 0);
  const auto lines = errors.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(fifo), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Broken pipe"), std::string::npos) << lines[0];
  EXPECT_FALSE(SigpipePending()) << "the writer's SIGPIPE was left for the process";
}

// A reader that reads nothing: the pipe fills, then the queue; exchanges go on at their own pace
// and the records that find no room are dropped. The close gives up waiting for the file. Once
// the reader reads, the capture is whole blocks, and the board's closing statistics count every
// record that is not in it.
TEST_F(PipeSink, ReaderThatNeverReadsCostsRecordsNotExchanges) {
  const std::string fifo = MakeFifo("stalled.pcapng");
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TraceVariable trace(fifo);
  StandardErrorCapture errors(folder_.File("stderr.txt"));
  // Each exchange records at least one frame each way; a third of them carry a 768-byte block,
  // so these far outgrow the pipe and the queue.
  constexpr int kExchanges = 6000;
  EXPECT_EQ(ExchangesOnFreshHandle(kExchanges), 0);
  const auto lines = errors.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("records are dropped"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("before its last records were written"), std::string::npos) << lines[1];

  // Reads the capture block by block until the board's closing statistics, which follow its
  // last record. The bound only keeps a broken library from hanging the test.
  std::vector<uint8_t> bytes;
  size_t at = 0;
  uint64_t packets = 0;
  uint64_t dropped = 0;
  bool closed = false;
  std::vector<uint32_t> firstTypes;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!closed && std::chrono::steady_clock::now() < giveUp) {
    pollfd ready{reader, POLLIN, 0};
    (void)poll(&ready, 1, 100);
    uint8_t chunk[65536];
    const ssize_t got = read(reader, chunk, sizeof chunk);
    if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    while (!closed && bytes.size() - at >= 12) {
      const auto le32 = [&bytes](size_t from) {
        return uint32_t{bytes[from]} | uint32_t{bytes[from + 1]} << 8 | uint32_t{bytes[from + 2]} << 16 |
               uint32_t{bytes[from + 3]} << 24;
      };
      const uint32_t type = le32(at);
      const uint32_t length = le32(at + 4);
      ASSERT_TRUE(length >= 12 && length % 4 == 0) << "block at " << at;
      if (bytes.size() - at < length) break;
      ASSERT_EQ(le32(at + length - 4), length) << "block at " << at;
      if (firstTypes.size() < 2) firstTypes.push_back(type);
      if (type == pcapng::kEnhancedPacketType) ++packets;
      if (type == pcapng::kInterfaceStatisticsType) {
        ASSERT_EQ(le32(at + 20), 5u | 8u << 16) << "isb_ifdrop";
        dropped = le32(at + 24) | uint64_t{le32(at + 28)} << 32;
        // Mid-run statistics leave out the records queued after them; the closing ones do not.
        closed = packets + dropped >= 2u * kExchanges;
      }
      at += length;
    }
  }
  close(reader);
  ASSERT_TRUE(closed) << packets << " packets, " << dropped << " dropped";
  EXPECT_EQ(firstTypes, (std::vector<uint32_t>{pcapng::kSectionHeaderType, pcapng::kInterfaceType}));
  EXPECT_GT(dropped, 0u);
  EXPECT_GT(packets, 0u);
}

}  // namespace
}  // namespace zel::test
