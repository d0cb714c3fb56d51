// SPDX-License-Identifier: MIT
// ZELPORT_TRACE end to end: the library on virtual boards writes a capture, and tshark with the
// project's dissector reads it back as frames; bad trace paths cost one line and no exchange.
//
// A process keeps a capture file open once it wrote to it, so every test names its own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "trace_helpers.h"
#include "tshark_runner.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

class TraceCapture : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    if (FindTshark().empty())
      GTEST_SKIP() << "tshark is not installed (CI installs it): the capture is not decoded";
  }
  ScratchFolder folder_;
};

// Two boards share one capture named with the process id. Every request the boards received is
// a decoded frame on its board's interface, with its command, sequence number and address, and
// every answer points at its request; an answer written a byte at a time decodes whole.
TEST_F(TraceCapture, TsharkListsEveryExchangeOfEveryBoardWithItsAnswer) {
  TraceVariable trace(folder_.File("board-%p.pcapng"));
  AddBoard();
  AddBoard();
  const ZelHandle first = Open(0);
  const ZelHandle second = Open(1);
  uint16_t word = 0;
  ASSERT_EQ(ZelReadWord(first, 0x0010, &word), 1);
  ASSERT_EQ(ZelWriteWord(first, 0x0020, 0x1234), 1);
  uint16_t block[6] = {};  // six words
  ASSERT_EQ(ZelReadData(first, 0x0100, 6, block), 1);
  ASSERT_EQ(ZelReadWord(second, 0x0030, &word), 1);
  Board(0).Script({.kind = sim::Fault::Kind::Split, .splitGap = std::chrono::microseconds(500)});
  ASSERT_EQ(ZelReadWord(first, 0x0040, &word), 1);
  ASSERT_EQ(ZelCloseHandle(first), 1);
  ASSERT_EQ(ZelCloseHandle(second), 1);

  const std::string capture = folder_.File("board-" + std::to_string(getpid()) + ".pcapng");
  ASSERT_TRUE(fs::exists(capture));
  const auto rows =
      Decode(capture, {"frame.number", "frame.interface_name", "exported_pdu.p2p_dir", "zelport.command",
                       "zelport.sequence", "zelport.address", "zelport.request_in", "zelport.time",
                       "zelport.reassembled", "zelport.partial"});
  ASSERT_FALSE(rows.empty());

  for (size_t b = 0; b < 2; ++b) {
    SCOPED_TRACE("board " + std::to_string(b));
    std::vector<std::pair<std::string, std::string>> sent;  // command, sequence
    std::map<std::string, std::string> requestFrame;        // sequence -> frame number
    size_t answers = 0;
    for (const Row& row : rows) {
      if (row.at("frame.interface_name") != Board(b).SlavePath() || row.at("zelport.command").empty())
        continue;
      if (row.at("exported_pdu.p2p_dir") == "0") {
        sent.emplace_back(row.at("zelport.command"), row.at("zelport.sequence"));
        requestFrame[row.at("zelport.sequence")] = row.at("frame.number");
      } else {
        ++answers;
        EXPECT_EQ(row.at("zelport.request_in"), requestFrame[row.at("zelport.sequence")])
            << row.at("frame.number");
        EXPECT_FALSE(row.at("zelport.time").empty());
        EXPECT_EQ(row.at("zelport.time").find('-'), std::string::npos) << "answer before its request";
      }
    }
    std::vector<std::pair<std::string, std::string>> received;
    for (const auto& request : Board(b).Requests()) {
      received.emplace_back(Hex(request.command), std::to_string(request.sequence));
    }
    EXPECT_EQ(sent, received);
    EXPECT_EQ(answers, received.size());
  }

  const auto find = [&rows](const std::string& command, const std::string& address) {
    for (const Row& row : rows) {
      if (row.at("zelport.command") == command && row.at("zelport.address") == address) return true;
    }
    return false;
  };
  EXPECT_TRUE(find("0x01", "0x0010"));
  EXPECT_TRUE(find("0x11", "0x0020"));
  EXPECT_TRUE(find("0x21", "0x0100"));
  EXPECT_TRUE(find("0x01", "0x0030"));

  // The split answer arrived over several reads: the parts hold bytes back, the last one joins them.
  size_t held = 0;
  size_t joined = 0;
  for (const Row& row : rows) {
    if (!row.at("zelport.partial").empty()) ++held;
    const bool reassembled = row.at("zelport.reassembled") == "1" || row.at("zelport.reassembled") == "True";
    if (reassembled && row.at("zelport.command") == "0x01" && !row.at("zelport.request_in").empty()) ++joined;
  }
  EXPECT_GE(held, 1u);
  EXPECT_GE(joined, 1u);
  // A seed for the capture fuzzer (scripts/fuzz.sh): two boards in one capture.
  if (const char* out = std::getenv("ZEL_FUZZ_SEEDS_OUT")) {
    fs::copy_file(capture, std::string(out) + "/two-boards.pcapng", fs::copy_options::overwrite_existing);
  }
}

// A torn answer (its length says more than came before the next frame) and an answer without
// ETX are flagged; the decoding goes on with the frames after them.
TEST_F(TraceCapture, TornAndBadlyEndedFramesAreFlagged) {
  TraceVariable trace(folder_.File("torn.pcapng"));
  AddBoard();
  // Each fault costs the handle its link (the answer is lost), so each read gets a handle of its
  // own; the fault is scripted once the handle is open.
  const auto readOnFreshHandle = [this](uint16_t address, sim::Fault fault) {
    const ZelHandle board = ZelOpenHandle(0);
    EXPECT_NE(board, ZEL_INVALID_HANDLE);
    EXPECT_EQ(ZelSetTimeOutMs(board, 300), 1);
    Board().Script(fault);
    uint16_t word = 0;
    const int32_t read = ZelReadWord(board, address, &word);
    EXPECT_EQ(ZelCloseHandle(board), 1);
    return read;
  };
  // Seven header bytes announcing a body of six, and only one body byte.
  const std::vector<uint8_t> torn = {0x02, 0x01, 0x00, 0x63, 0x00, 0x00, 0x06, 0xAA};
  (void)readOnFreshHandle(0x0010, {.kind = sim::Fault::Kind::Noise, .noise = torn});
  (void)readOnFreshHandle(0x0012, {.kind = sim::Fault::Kind::BadEtx});
  EXPECT_EQ(readOnFreshHandle(0x0014, {}), 1) << "LastError " << ZelGetLastError();

  const auto rows = Decode(
      folder_.File("torn.pcapng"),
      {"frame.number", "zelport.sequence", "zelport.address", "zelport.request_in", "_ws.expert.message"});
  size_t badEtx = 0;
  bool tornSeen = false;
  bool lastRead = false;
  bool answerAfterTorn = false;
  for (const Row& row : rows) {
    if (row.at("_ws.expert.message").find("ETX") != std::string::npos) ++badEtx;
    if (row.at("zelport.sequence").find("99") != std::string::npos &&
        row.at("_ws.expert.message").find("ETX") != std::string::npos) {
      tornSeen = true;
      // The packet that completes the torn frame holds the answer it ran into.
      answerAfterTorn = !row.at("zelport.request_in").empty();
    }
    if (row.at("zelport.address") == "0x0014") lastRead = true;
  }
  EXPECT_TRUE(tornSeen) << "the torn frame (sequence 99) runs into the answer after it";
  EXPECT_GE(badEtx, 2u);
  EXPECT_TRUE(lastRead);
  // The answer the torn frame ran into is still found, by its own STX.
  EXPECT_TRUE(answerAfterTorn);
}

}  // namespace

// Without ZELPORT_TRACE the library writes no file and nothing on standard error.
// (The working folder is where a relative default would land.)
TEST_F(BoardFixture, UntracedExchangesLeaveNoFile) {
  ScratchFolder folder;
  ScratchFolder elsewhere;
  const fs::path before = fs::current_path();
  fs::current_path(folder.Path());
  unsetenv("ZELPORT_TRACE");
  StandardErrorCapture errors(elsewhere.File("stderr.txt"));
  const ZelHandle board = OpenOne();
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(board, 0x0010, &word), 1);
  EXPECT_EQ(ZelCloseHandle(board), 1);
  EXPECT_TRUE(errors.Lines().empty());
  EXPECT_TRUE(fs::is_empty(folder.Path()));
  fs::current_path(before);
}

// A program that exits with a board still open loses none of its records: they are queued for
// the capture's writer thread, and the exit waits for it.
TEST_F(BoardFixture, RecordsOfABoardLeftOpenReachTheFileAtExit) {
  if (const char* device = std::getenv("ZEL_TRACE_EXIT_CHILD")) {
    // The child: this program again, opening the parent's board by its device path.
    SetDeviceSource(nullptr);
    setenv("ZELPORT_SCAN", "0", 1);
    setenv("ZELPORT_DEVICES", device, 1);
    const ZelHandle board = ZelOpenHandle(0);
    uint16_t word = 0;
    bool done = board != ZEL_INVALID_HANDLE;
    for (int i = 0; done && i < 5; ++i) done = ZelReadWord(board, 0x0010, &word) == 1;
    std::exit(done ? 0 : 1);
  }
  ScratchFolder folder;
  AddBoard();
  const std::string capture = folder.File("exit.pcapng");
  // A new program rather than a fork: the library's threads start afresh in it.
  std::vector<std::string> environment = {"ZEL_TRACE_EXIT_CHILD=" + Board().SlavePath(),
                                          "ZELPORT_TRACE=" + capture};
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=BoardFixture.RecordsOfABoardLeftOpenReachTheFileAtExit";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::ifstream in(capture, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t requests = 0;
  for (size_t at = 0; at + 12 <= bytes.size();) {
    const auto le32 = [&bytes](size_t from) {
      return uint32_t{bytes[from]} | uint32_t{bytes[from + 1]} << 8 | uint32_t{bytes[from + 2]} << 16 |
             uint32_t{bytes[from + 3]} << 24;
    };
    const uint32_t length = le32(at + 4);
    ASSERT_TRUE(length >= 12 && at + length <= bytes.size()) << "block at " << at;
    // Packets to the board: epb_flags outbound, just before the end of options.
    if (le32(at) == 6 && le32(at + length - 12) == 2) ++requests;
    at += length;
  }
  EXPECT_EQ(requests, Board().Requests().size());
  EXPECT_GE(requests, 5u);
}

// A trace path that cannot be written costs one line on standard error, however many boards are
// opened with it, and every exchange goes on as without tracing.
TEST_F(BoardFixture, UnwritableTracePathIsReportedOnceAndExchangesGoOn) {
  ScratchFolder folder;
  std::ofstream(folder.File("plain-file")) << "not a folder";
  const int held = open(folder.File("held.pcapng").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "other", 5), 5);
  // Held the way another process's library holds its capture.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  struct Case {
    std::string path;
    std::string says;
  };
  std::vector<Case> cases = {
      {folder.File("missing/trace.pcapng"), "No such file"},
      {folder.File("plain-file/trace.pcapng"), "Not a directory"},
      {"/dev/full", "No space"},
      {folder.File("held.pcapng"), "another process"},
  };
  if (geteuid() != 0) {
    fs::create_directory(folder.File("locked"));
    fs::permissions(folder.File("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({folder.File("locked/trace.pcapng"), "Permission denied"});
  }
  AddBoard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TraceVariable trace(c.path);
    StandardErrorCapture errors(folder.File("stderr.txt"));
    for (int round = 0; round < 2; ++round) {
      const ZelHandle board = ZelOpenHandle(0);
      ASSERT_NE(board, ZEL_INVALID_HANDLE) << "LastError " << ZelGetLastError();
      uint16_t word = 0;
      EXPECT_EQ(ZelReadWord(board, 0x0010, &word), 1);
      EXPECT_EQ(ZelWriteWord(board, 0x0010, 0x0102), 1);
      EXPECT_EQ(ZelCloseHandle(board), 1);
    }
    const auto lines = errors.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.path), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
  }
  char content[16] = {};
  EXPECT_EQ(pread(held, content, sizeof content, 0), 5);
  EXPECT_STREQ(content, "other") << "a file another process holds is left as it was";
  close(held);
}

}  // namespace zel::test
