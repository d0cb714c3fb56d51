// SPDX-License-Identifier: MIT
// Boards on another machine: the exported functions over a virtual board that ser2net serves on
// 127.0.0.1, through its plain TCP accepter (socket://) and its telnet(rfc2217) accepter
// (rfc2217://), and over the virtual board's own TCP face (socket://, no ser2net), listed in
// ZELPORT_DEVICES with the machine's own boards left out.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../discovery/scoped_environment.h"
#include "board_fixture.h"
#include "listed_locations.h"
#include "ser2net_server.h"
#include "zelport.h"

namespace zel::test {
namespace {

enum class Accepter { Raw, Rfc2217, BoardItself };
void PrintTo(Accepter accepter, std::ostream* os) {
  *os << (accepter == Accepter::Raw ? "Socket" : accepter == Accepter::Rfc2217 ? "Rfc2217" : "BoardItself");
}

class RemoteBoard : public BoardFixture, public ::testing::WithParamInterface<Accepter> {
 protected:
  void SetUp() override {
    if (GetParam() == Accepter::BoardItself) {
      BoardFixture::SetUp();
      AddBoard({.patternMemory = true}, {.kind = sim::BoardFace::Kind::Tcp});
      location_ = Board().Location();
      devices_.emplace(kListedLocationsVariable, location_.c_str());
      return;
    }
    if (!Ser2netInstalled())
      GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net); CI installs it";
    BoardFixture::SetUp();
    AddBoard({.patternMemory = true});
    ASSERT_TRUE(server_.Start(Board().SlavePath())) << server_.Failure();
    location_ = GetParam() == Accepter::Raw ? server_.RawLocation() : server_.TelnetLocation();
    devices_.emplace(kListedLocationsVariable, location_.c_str());
  }

  // Takes the server away in the middle of a session.
  void KillServer() {
    if (GetParam() == Accepter::BoardItself) {
      Board().Stop();
    } else {
      server_.Kill();
    }
  }

  void TearDown() override {
    BoardFixture::TearDown();
    server_.Stop();
  }

  Ser2netServer server_;
  std::string location_;
  ScopedEnvironment scan_{kScanMachineVariable, "0"};
  std::optional<ScopedEnvironment> devices_;
};

// Every byte value the line must carry untouched: Telnet's 0xFF, CR LF, NUL and the frame bytes.
std::vector<uint8_t> AwkwardBlock() {
  std::vector<uint8_t> block(768);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  const uint8_t runs[] = {0xFF, 0xFF, 0x0D, 0x0A, 0x00, 0xFF, 0x0D, 0x00, 0x0A, 0xFF};
  for (size_t at : {0u, 100u, 383u, 758u}) std::copy(std::begin(runs), std::end(runs), block.begin() + at);
  return block;
}

TEST_P(RemoteBoard, WordsAndABlockOfAwkwardBytesBothWays) {
  EXPECT_EQ(ZelCountDevice(), 1);
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  uint16_t word = 0;
  ASSERT_EQ(ZelReadWord(handle, 0x0124, &word), 1) << ZelGetLastError();
  EXPECT_EQ(word, 0x0124);
  ASSERT_EQ(ZelWriteWord(handle, 0x0200, 0xFFFF), 1);
  EXPECT_EQ(Board().Word(0x0200), 0xFFFF);
  ASSERT_EQ(ZelReadWord(handle, 0x0200, &word), 1);
  EXPECT_EQ(word, 0xFFFF);

  const std::vector<uint8_t> block = AwkwardBlock();
  ASSERT_EQ(ZelWriteData(handle, 0x0400, 384, block.data()), 1) << ZelGetLastError();
  std::vector<uint8_t> back(768, 0x55);
  ASSERT_EQ(ZelReadData(handle, 0x0400, 384, back.data()), 1) << ZelGetLastError();
  EXPECT_EQ(back, block);
  for (size_t i = 0; i < block.size(); i += 2) {
    ASSERT_EQ(Board().Word(static_cast<uint16_t>(0x0400 + i)), block[i] | block[i + 1] << 8) << i;
  }
}

TEST_P(RemoteBoard, SnapshotsStream) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  ASSERT_EQ(ZelStartAutoTrans(handle, 8), 1);
  std::array<uint8_t, 8> mfr{};
  std::vector<uint32_t> seen;
  // Generous: only "it does not hang" is judged here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    if (ZelReadMFR(handle, mfr.data()) == 1) {
      const uint32_t number = sim::VirtualBoard::SnapshotNumberOfMFR(mfr.data());
      if (seen.empty() || number > seen.back()) seen.push_back(number);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(seen.size(), 3u) << "newer snapshots kept arriving";
  EXPECT_EQ(ZelStopAutoTrans(handle), 1);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0x0002, &word), 1) << "answers still pair with requests after the stream";
  EXPECT_EQ(word, 0x0002);
}

TEST_P(RemoteBoard, TimeoutAndItsRecovery) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  LoseLink(handle, Board());
  // The recovery answered: a request after it works again once the handle is reopened.
  ASSERT_EQ(ZelCloseHandle(handle), 1);
  const ZelHandle again = Open(0);
  ASSERT_NE(again, ZEL_INVALID_HANDLE);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(again, 0x0010, &word), 1);
  EXPECT_EQ(word, 0x0010);
}

TEST_P(RemoteBoard, ServerKilledMidSessionLosesTheLinkAndTheHandleCloses) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  uint16_t word = 0;
  ASSERT_EQ(ZelReadWord(handle, 0x0010, &word), 1);
  KillServer();
  ZelSetTimeOutMs(handle, 200);
  EXPECT_EQ(ZelReadWord(handle, 0x0010, &word), 0);
  EXPECT_TRUE(Connection(handle).LinkLost());
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  // Nobody listens there any more: the open fails with 2.
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
}

// The documented server keeps one client at a time: a second open, from anywhere, is turned away
// with 2 and the session holding the board goes on untouched.
TEST_P(RemoteBoard, ASecondClientIsTurnedAwayWhileTheFirstGoesOn) {
  const ZelHandle first = Open(0);
  ASSERT_NE(first, ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(first, 0x0036, &word), 1) << ZelGetLastError();
  EXPECT_EQ(word, 0x0036);
  EXPECT_FALSE(Connection(first).LinkLost());
}

// A server told to kick the old user hands the board to the newcomer: the old handle's link is
// lost (the server closed the connection), never a silent exchange with someone else's session.
TEST_P(RemoteBoard, ASessionTakenOverByAKickingServerLosesItsLink) {
  if (GetParam() == Accepter::BoardItself) GTEST_SKIP() << "the board's own face never kicks";
  ASSERT_TRUE(server_.StartWithOptions(Board().SlavePath(), "chardelay: false")) << server_.Failure();
  location_ = GetParam() == Accepter::Raw ? server_.RawLocation() : server_.TelnetLocation();
  devices_.emplace(kListedLocationsVariable, location_.c_str());
  const ZelHandle first = Open(0);
  ASSERT_NE(first, ZEL_INVALID_HANDLE);
  const ZelHandle second = Open(0);
  ASSERT_NE(second, ZEL_INVALID_HANDLE) << ZelGetLastError();
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(second, 0x0012, &word), 1);
  ZelSetTimeOutMs(first, 200);
  EXPECT_EQ(ZelReadWord(first, 0x0010, &word), 0);
  EXPECT_TRUE(Connection(first).LinkLost());
  EXPECT_TRUE(Connection(first).NetworkPeerGone());
}

INSTANTIATE_TEST_SUITE_P(Accepters, RemoteBoard,
                         ::testing::Values(Accepter::Raw, Accepter::Rfc2217, Accepter::BoardItself),
                         [](const auto& info) {
                           return info.param == Accepter::Raw       ? "Socket"
                                  : info.param == Accepter::Rfc2217 ? "Rfc2217"
                                                                    : "BoardTcpFace";
                         });

// The board's TCP face is held by one client at a time: the next one is served once the first
// closed, at the same location, and an unplugged board comes back there.
class BoardTcpFace : public BoardFixture {};

TEST_F(BoardTcpFace, ClientsTakeTurnsAndAPlugGoesBackToTheSamePort) {
  sim::VirtualBoard& board = AddBoard({.patternMemory = true}, {.kind = sim::BoardFace::Kind::Tcp});
  const std::string location = board.Location();
  ASSERT_TRUE(location.starts_with("socket://127.0.0.1:")) << location;
  ScopedEnvironment scan(kScanMachineVariable, "0");
  ScopedEnvironment devices(kListedLocationsVariable, location.c_str());
  for (int turn = 0; turn < 3; ++turn) {
    const ZelHandle handle = ZelOpenHandle(0);
    ASSERT_NE(handle, ZEL_INVALID_HANDLE) << "turn " << turn << ", error " << ZelGetLastError();
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0x0040, &word), 1);
    EXPECT_EQ(word, 0x0040);
    EXPECT_EQ(ZelCloseHandle(handle), 1);
    if (turn == 1) {
      board.Stop();
      std::string error;
      ASSERT_TRUE(board.Start(error)) << error;
      EXPECT_EQ(board.Location(), location);
    }
  }
}

// Locations that cannot be reached or read fail the open with 2, within the connect bound; none
// of them needs a server.
// A ser2net that refuses its configuration keeps running and only says so: the fixture must fail
// at once in its words, not wait for a port that never listens, and leave no server behind.
TEST(Ser2netFixture, ARefusedConfigurationFailsTheStartAtOnceInTheServersWords) {
  if (!Ser2netInstalled())
    GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net); CI installs it";
  Ser2netServer server;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      server.Run("%YAML 1.1\n---\nconnection: &raw\n  accepter: tcp,127.0.0.1,no-such-port-zel\n"
                 "  connector: serialdev,/dev/null,115200n81,local\n"));
  // Well inside the 20 s the fixture gives a server that stays silent.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const std::string& failure = server.Failure();
  EXPECT_NE(failure.find("Invalid accepter port name/number"), std::string::npos) << failure;
  const size_t from = failure.find("/tmp/zel-ser2net-");
  const size_t to = failure.find("/ser2net.yaml", from);
  ASSERT_NE(to, std::string::npos) << failure;
  const std::string config = failure.substr(from, to + 13 - from);
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    std::ifstream commandLine(process.path() / "cmdline");
    std::string arguments((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arguments.find(config), std::string::npos) << "left running: " << process.path();
  }
}

TEST(RemoteLocations, UnreachableAndMalformedFailTheOpenWith2) {
  ScopedEnvironment scan(kScanMachineVariable, "0");
  const std::string entries[] = {
      "socket://127.0.0.1:1",  // refused
      "rfc2217://127.0.0.1:1",
      "socket://[::1]:1",
      "socket://nonexistent-zel-board.invalid:2000",  // a name that does not resolve
      "socket://",
      "socket://127.0.0.1",
      "socket://127.0.0.1:",
      "socket://127.0.0.1:0",
      "socket://127.0.0.1:65536",
      "socket://127.0.0.1:99999999999",
      "socket://127.0.0.1:80/path",
      "socket://:80",
      "socket://::1:80",
      "socket://[::1:80",
      "socket://[]:80",
      "rfc2217://[::1]80",
      "telnet://127.0.0.1:23",
      "socket://127.0.0.1:2000\x01",
      "socket://" + std::string(5000, 'h') + ":80",
      "rfc2217://" + std::string(300, 'h') + ":80",
  };
  for (const std::string& entry : entries) {
    ScopedEnvironment devices(kListedLocationsVariable, entry.c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE) << entry.substr(0, 60);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED) << entry.substr(0, 60);
    // Generous: the connect is bounded at about 2 s; this only catches a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << entry.substr(0, 60);
  }
}

}  // namespace
}  // namespace zel::test
