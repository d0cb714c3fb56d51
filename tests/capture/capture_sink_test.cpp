// SPDX-License-Identifier: MIT
// The capture sink with several recorders at once: whatever the writer thread keeps up with,
// every record of every board is in the file whole and in its board's order, or counted as
// dropped in that board's closing statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture_sink.h"
#include "pcapng_writer.h"

namespace zel {
namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

TEST(CaptureSink, RecordsOfBoardsRecordingAtOnceArriveWholeInOrderOrCounted) {
  constexpr int kBoards = 4;
  constexpr uint32_t kRecords = 3000;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("zel-sink-" + std::to_string(CurrentProcessId()) + ".pcapng"))
                               .string();
  std::string reason;
  CaptureSink* sink = CaptureSink::Open(path, CurrentProcessId(), &reason);
  ASSERT_NE(sink, nullptr) << reason;

  std::vector<SinkInterface> boards(kBoards);
  for (SinkInterface& board : boards) {
    uint8_t block[64];
    const size_t size = pcapng::WriteInterface(block, sizeof block, "COM1", 4);
    ASSERT_TRUE(sink->AddInterface(block, size, &board));
  }
  std::vector<std::thread> recorders;
  for (SinkInterface& board : boards) {
    recorders.emplace_back([sink, &board] {
      for (uint32_t i = 0; i < kRecords; ++i) {
        // Records of several sizes, each carrying its number.
        uint8_t bytes[40] = {};
        std::memcpy(bytes, &i, sizeof i);
        sink->Record(&board, i % 2 == 0, bytes, 4 + i % 37);
      }
      sink->RemoveInterface(&board);
    });
  }
  for (std::thread& recorder : recorders) recorder.join();
  // A close waits a bounded time; this waits for the rest (the bound only catches a hang).
  sink->Flush(std::chrono::steady_clock::now() + std::chrono::seconds(60));

  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> next(kBoards, 0);  // the lowest record number the next packet may carry
  std::vector<uint64_t> packets(kBoards, 0);
  std::vector<int64_t> dropped(kBoards, -1);  // from the closing statistics
  size_t at = 0;
  while (at + 12 <= file.size()) {
    const uint32_t type = Le32(file, at);
    const uint32_t length = Le32(file, at + 4);
    ASSERT_TRUE(length >= 12 && length % 4 == 0 && at + length <= file.size()) << "block at " << at;
    ASSERT_EQ(Le32(file, at + length - 4), length);
    if (type == pcapng::kEnhancedPacketType || type == pcapng::kInterfaceStatisticsType) {
      const uint32_t id = Le32(file, at + 8);
      ASSERT_LT(id, static_cast<uint32_t>(kBoards));
      if (type == pcapng::kEnhancedPacketType) {
        const uint32_t number = Le32(file, at + 28 + pcapng::kPacketTagsSize);
        EXPECT_GE(number, next[id]) << "board " << id << " out of order";
        EXPECT_EQ(Le32(file, at + 20), pcapng::kPacketTagsSize + 4 + number % 37) << "packet " << number;
        next[id] = number + 1;
        ++packets[id];
      } else {
        // The last statistics of a board are those of its close, after its last record.
        dropped[id] = static_cast<int64_t>(Le32(file, at + 24) | uint64_t{Le32(file, at + 28)} << 32);
      }
    }
    at += length;
  }
  EXPECT_EQ(at, file.size());
  for (int id = 0; id < kBoards; ++id) {
    SCOPED_TRACE("board " + std::to_string(id));
    ASSERT_GE(dropped[id], 0) << "no closing statistics";
    EXPECT_EQ(packets[id] + static_cast<uint64_t>(dropped[id]), kRecords);
  }
  // The process holds its capture files to its end: Windows keeps this one until then.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace
}  // namespace zel
