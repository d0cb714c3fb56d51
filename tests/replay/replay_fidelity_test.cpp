// SPDX-License-Identifier: MIT
// Replay is faithful: a client program's session against a virtual board with scripted faults
// (noise, another sequence number, late answers, a byte-by-byte answer, a malformed answer, a cut
// frame, a snapshot stream) is recorded with ZELPORT_TRACE; zelsim --replay of that capture then
// serves the same client, which must see every call end the same way with the same data, and
// tshark must show the same frames in both captures (sequence numbers and times aside).
//
// The checked-in fixture fixtures/field.pcapng is such a recording. To make it again after a
// change of the client or the capture format, run
//   ZEL_REPLAY_FIXTURE_OUT=$PWD/tests/replay/fixtures build/default/tests/replay/zel_replay_fidelity_tests
//     --gtest_filter='ReplayFidelity.ClientSeesTheRecordedSessionAgain'
// (one command line)
// which writes field.pcapng and field.expected (the client's output) into that folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "tshark_runner.h"
#include "virtual_board.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using sim::Fault;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zel-replay-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs the client on the board at `location`, recording to `capture`; returns its output.
std::string RunClient(const std::string& location, const std::string& capture) {
  setenv("ZELPORT_SCAN", "0", 1);
  setenv("ZELPORT_DEVICES", location.c_str(), 1);
  setenv("ZELPORT_TRACE", capture.c_str(), 1);
  const zeltest::ProcessResult result = zeltest::RunProcess({FIDELITY_CLIENT_PATH});
  unsetenv("ZELPORT_TRACE");
  unsetenv("ZELPORT_DEVICES");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

// The client's requests in order, each with what the recording board does to it.
std::vector<Fault> FaultScript() {
  Fault none;
  Fault noise{.kind = Fault::Kind::Noise};
  Fault otherSequence{.kind = Fault::Kind::OtherSequence, .sequenceDelta = 3};
  Fault late{.kind = Fault::Kind::Delay, .delay = std::chrono::milliseconds(100)};
  Fault split{.kind = Fault::Kind::Split};
  Fault malformed{.kind = Fault::Kind::Malformed};
  // Past the client's 200 ms timeout, and before the recovery's answer, which it delays: the
  // recovery then succeeds (error 9).
  Fault afterTimeout{.kind = Fault::Kind::Delay, .delay = std::chrono::milliseconds(500)};
  Fault recoveryLate{.kind = Fault::Kind::Delay, .delay = std::chrono::milliseconds(600)};
  Fault cut{.kind = Fault::Kind::Silent, .trailing = {0x02, 0x01, 0x00, 0x07, 0x00}};
  return {
      none,           // open: GET_VERSION
      none,           // ZelGetFirmwareVersion
      none,           // read 0010
      none,           // write 0020
      noise,          // read 0020
      otherSequence,  // read 0030
      late,           // read data 0100
      split,          // read protect 3
      none,           // write protect 4
      none,           // read protect 4
      none,           // board id: read 3F02
      none,           // START_AUTO
      none,           // STOP_AUTO
      malformed,      // read 0040
      none,           // recovery: write 0504
      none,           // open: GET_VERSION
      afterTimeout,   // read 0060
      recoveryLate,   // recovery: write 0504
      none,           // open: GET_VERSION
      cut,            // read 0070
      none,           // recovery: write 0504
  };
}

// zelsim replaying `capture`: its slave path, and its exit code once stopped.
class ReplayingBoard {
 public:
  explicit ReplayingBoard(const std::vector<std::string>& arguments)
      : process_(Arguments(arguments), /*mergeStderr=*/true) {
    std::string line;
    while (process_.ReadLine(line)) {
      output_ += line + "\n";
      if (line.rfind("/dev/", 0) == 0) {
        path_ = line;
        break;
      }
    }
  }
  const std::string& Path() const { return path_; }
  // Stops zelsim; its exit code, with everything it said in `output`.
  int Stop(std::string& output) {
    process_.Signal(SIGTERM);
    const int code = process_.Wait();
    output = output_ + process_.Unread();
    return code;
  }

 private:
  static std::vector<std::string> Arguments(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZELSIM_PATH);
    return arguments;
  }
  zeltest::BackgroundProcess process_;
  std::string path_;
  std::string output_;
};

// What tshark shows of a capture, per direction, field by field in capture order, without
// sequence numbers, times and the way bytes were split into reads.
std::map<std::string, std::string> TsharkView(const std::string& capture) {
  // The packet's direction rather than its frames': a packet of stray bytes alone holds no frame.
  const std::vector<std::string> fields = {
      "exported_pdu.p2p_dir", "zelport.command",  "zelport.status",  "zelport.length", "zelport.result",
      "zelport.data_length",  "zelport.word",     "zelport.address", "zelport.entry",  "zelport.block",
      "zelport.version",      "zelport.interval", "zelport.mfr",     "zelport.gm",     "zelport.stray"};
  std::map<std::string, std::string> view;
  for (const Row& row : Decode(capture, fields)) {
    const std::string& direction = row.at("exported_pdu.p2p_dir");
    for (const std::string& field : fields) {
      if (field == "exported_pdu.p2p_dir" || row.at(field).empty()) continue;
      std::string& values = view[direction + " " + field];
      // Stray bytes split across reads differently: join them without separators.
      values += field == "zelport.stray" ? row.at(field) : row.at(field) + ";";
    }
  }
  return view;
}

void ExpectSameOutput(const std::string& expected, const std::string& actual) {
  std::istringstream a(expected), b(actual);
  std::string lineA, lineB;
  for (int line = 1; std::getline(a, lineA); ++line) {
    ASSERT_TRUE(std::getline(b, lineB))
        << "the replay's client stopped before line " << line << ": " << lineA;
    EXPECT_EQ(lineA, lineB) << "line " << line;
  }
  EXPECT_FALSE(std::getline(b, lineB)) << "the replay's client said more: " << lineB;
}

TEST(ReplayFidelity, ClientSeesTheRecordedSessionAgain) {
  ScratchFolder folder;
  const std::string recorded = folder.File("recorded.pcapng");
  std::string live;
  {
    sim::VirtualBoard board(sim::BoardOptions{.patternMemory = true});
    ASSERT_TRUE(board.Start());
    for (const Fault& fault : FaultScript()) board.Script(fault);
    live = RunClient(board.SlavePath(), recorded);
    // Every scripted fault landed: the client sent exactly the requests the script expects.
    EXPECT_EQ(board.Requests().size(), FaultScript().size());
  }
  // The faults show in what the client saw.
  EXPECT_NE(live.find("ZelReadWord(0030) -> 0 error 13"), std::string::npos) << live;
  EXPECT_NE(live.find("ZelReadWord(0040) -> 0 error 10"), std::string::npos) << live;
  EXPECT_NE(live.find("ZelReadWord(0060) -> 0 error 9"), std::string::npos) << live;
  EXPECT_NE(live.find("ZelReadGM -> 1"), std::string::npos) << live;

  const std::string replayed = folder.File("replayed.pcapng");
  ReplayingBoard replay({"--replay", recorded, "--strict"});
  ASSERT_FALSE(replay.Path().empty());
  const std::string again = RunClient(replay.Path(), replayed);
  std::string said;
  EXPECT_EQ(replay.Stop(said), 0) << said;
  EXPECT_NE(said.find("the run followed the capture: 21 requests, 21 matched"), std::string::npos) << said;
  ExpectSameOutput(live, again);

  if (FindTshark().empty()) {
    GTEST_SKIP() << "tshark is not installed: the two captures were not compared";
  }
  const auto recordedView = TsharkView(recorded);
  const auto replayedView = TsharkView(replayed);
  EXPECT_FALSE(recordedView.empty());
  for (const auto& [field, values] : recordedView) {
    EXPECT_EQ(replayedView.count(field) ? replayedView.at(field) : "", values) << field;
  }
  EXPECT_EQ(replayedView.size(), recordedView.size());

  if (const char* out = std::getenv("ZEL_REPLAY_FIXTURE_OUT")) {
    fs::copy_file(recorded, std::string(out) + "/field.pcapng", fs::copy_options::overwrite_existing);
    std::ofstream(std::string(out) + "/field.expected") << live;
  }
  // Seeds for the capture fuzzer (scripts/fuzz.sh): both captures, and the recorded one cut
  // inside its last block as a full disk would have left it before the writer cut back.
  if (const char* out = std::getenv("ZEL_FUZZ_SEEDS_OUT")) {
    fs::copy_file(recorded, std::string(out) + "/field.pcapng", fs::copy_options::overwrite_existing);
    fs::copy_file(replayed, std::string(out) + "/field-replayed.pcapng",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(recorded, std::string(out) + "/field-cut.pcapng", fs::copy_options::overwrite_existing);
    fs::resize_file(std::string(out) + "/field-cut.pcapng", fs::file_size(recorded) - 7);
  }
}

// The checked-in recording, made by an earlier build, replays to the output it was made with.
TEST(ReplayFidelity, CheckedInCaptureStillReplays) {
  std::ifstream expectedFile(ZEL_REPLAY_FIXTURES "/field.expected");
  ASSERT_TRUE(expectedFile.good());
  const std::string expected((std::istreambuf_iterator<char>(expectedFile)),
                             std::istreambuf_iterator<char>());
  ScratchFolder folder;
  ReplayingBoard replay({"--replay", ZEL_REPLAY_FIXTURES "/field.pcapng"});
  ASSERT_FALSE(replay.Path().empty());
  const std::string output = RunClient(replay.Path(), folder.File("replayed.pcapng"));
  std::string said;
  EXPECT_EQ(replay.Stop(said), 0) << said;
  ExpectSameOutput(expected, output);
}

}  // namespace
}  // namespace zel::test
