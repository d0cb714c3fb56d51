// SPDX-License-Identifier: MIT
// The exported interface end to end on Windows: the library's Win32 serial code opens COM ports
// that wine maps to the pseudo-terminals of zelsim boards running natively, and the boards are
// scripted through zelsim's control channel. scripts/windows-test.sh starts the boards and
// passes them in ZEL_WINE_BOARDS; without it these tests are skipped.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_rules.h"
#include "device_source.h"
#include "handle_checks.h"
#include "handle_table.h"
#include "nfsser.h"
#include "wine_detect.h"
#include "wire_format.h"
#include "zelport.h"
#include "remote_board.h"
#include "virtual_board.h"

namespace zel::wintest {
namespace {

using Gm = std::array<uint8_t, wire::kGmSize>;
using Mfr = std::array<uint8_t, wire::kMfrSize>;

// Deadlines only catch a hang; nothing here depends on how fast the machine is.
constexpr auto kHangDeadline = std::chrono::seconds(20);

class WineBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto infos = RemoteBoardsFromEnvironment();
    if (infos.empty())
      GTEST_SKIP() << "no virtual boards: scripts/windows-test.sh provides them (ZEL_WINE_BOARDS)";
    boards_ = RemoteBoards();
    for (RemoteBoard* board : boards_) {
      board->Ok("clear-script");
      board->Ok("clear-requests");
    }
    source_ = std::make_unique<RemoteBoardSource>(infos);
    SetDeviceSource(source_.get());
  }

  void TearDown() override {
    for (ZelHandle handle : opened_) {
      // Only a live handle whose stop of auto transfer fails stays open.
      ZelCloseHandle(handle);
    }
    for (RemoteBoard* board : boards_) board->Ok("clear-script");
    SetDeviceSource(nullptr);
  }

  RemoteBoard& Board(size_t index = 0) { return *boards_[index]; }

  ZelHandle Open(int32_t index = 0) {
    const ZelHandle handle = ZelOpenHandle(index);
    EXPECT_NE(handle, ZEL_INVALID_HANDLE) << "LastError " << ZelGetLastError();
    if (handle != ZEL_INVALID_HANDLE) opened_.push_back(handle);
    return handle;
  }

  static NFSSER& Connection(ZelHandle handle) { return *api::OpenHandles().Find(api::HandleValue(handle)); }

  // Polls a read until it succeeds or the hang deadline passes.
  template <typename Read>
  static bool Eventually(Read read) {
    const auto deadline = std::chrono::steady_clock::now() + kHangDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::vector<RemoteBoard*> boards_;
  std::unique_ptr<RemoteBoardSource> source_;
  std::vector<ZelHandle> opened_;
};

TEST_F(WineBoards, CountOpenIdentifyAndClose) {
  EXPECT_EQ(ZelCountDevice(), static_cast<int32_t>(boards_.size()));
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetFirmwareVersion(handle), 0x123);
  EXPECT_EQ(ZelBoardID(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  opened_.clear();
  // The port was given back: the board opens again at once.
  EXPECT_NE(Open(0), ZEL_INVALID_HANDLE);
}

// A port listed the way users write it opens, also from COM10 on, where CreateFile needs the
// device namespace that a bare name lacks.
TEST_F(WineBoards, ListedPortNamesOpenInEveryForm) {
  SetDeviceSource(nullptr);
  const std::string number = std::to_string(Board().ComPort());
  ASSERT_GE(Board().ComPort(), 10u) << "the bare-name case needs a port from COM10 on";
  _putenv_s("ZELPORT_SCAN", "0");
  for (const std::string& location : {"COM" + number, "com" + number, "\\\\.\\COM" + number}) {
    _putenv_s("ZELPORT_DEVICES", location.c_str());
    const ZelHandle handle = ZelOpenHandle(0);
    EXPECT_NE(handle, ZEL_INVALID_HANDLE) << location << ": LastError " << ZelGetLastError();
    if (handle != ZEL_INVALID_HANDLE) {
      EXPECT_EQ(ZelGetFirmwareVersion(handle), 0x123) << location;
      EXPECT_EQ(ZelCloseHandle(handle), 1) << location;
    }
  }
  _putenv_s("ZELPORT_SCAN", "");
  _putenv_s("ZELPORT_DEVICES", "");
}

TEST_F(WineBoards, MemoryWordsBytesBlocksAndReset) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);

  ASSERT_EQ(ZelWriteWord(handle, 0x0100, 0xBEEF), 1);
  EXPECT_EQ(Board().Word(0x0100), 0xBEEF);
  Board().SetWord(0x0102, 0x1234);
  uint16_t word = 0;
  ASSERT_EQ(ZelReadWord(handle, 0x0102, &word), 1);
  EXPECT_EQ(word, 0x1234);

  ASSERT_EQ(ZelWriteByte(handle, 0x0201, 0x5A), 1);
  uint8_t byte = 0;
  ASSERT_EQ(ZelReadByte(handle, 0x0201, &byte), 1);
  EXPECT_EQ(byte, 0x5A);

  // The largest block both ways: 384 words, more than one receive turn of the reader.
  std::vector<uint8_t> block(768);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(ZelWriteData(handle, 0x0400, 384, block.data()), 1) << ZelGetLastError();
  std::vector<uint8_t> back(768 + 16, 0xEE);
  ASSERT_EQ(ZelReadData(handle, 0x0400, 384, back.data()), 1) << ZelGetLastError();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), back.begin()));
  for (size_t i = block.size(); i < back.size(); ++i) ASSERT_EQ(back[i], 0xEE) << "written past the block";

  const unsigned long resets = std::stoul(Board().Ok("resets"));
  ASSERT_EQ(ZelResetVLK(handle), 1);
  EXPECT_EQ(std::stoul(Board().Ok("resets")), resets + 1);
}

TEST_F(WineBoards, ProtectTableRoundTrip) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  const std::array<uint8_t, 8> entry{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  ASSERT_EQ(ZelWriteProtect(handle, 5, entry.data()), 1);
  EXPECT_EQ(Board().Ok("protect 5"), "1032547698badcfe");
  Board().Ok("set-protect 6 0102030405060708");
  std::array<uint8_t, 8> read{};
  ASSERT_EQ(ZelReadProtect(handle, 6, read.data()), 1);
  EXPECT_EQ(read, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(WineBoards, SnapshotsStreamWholeWhileExchangesGoOn) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  Gm gm{};
  Mfr mfr{};
  EXPECT_EQ(ZelReadGM(handle, gm.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_AUTO_STOPPED);

  ASSERT_EQ(ZelStartAutoTrans(handle, 8), 1);
  EXPECT_EQ(Board().Ok("auto"), "1 8");
  ASSERT_TRUE(Eventually([&] { return ZelReadMFR(handle, mfr.data()) == 1; }));
  const auto numberOf = [](const Mfr& m) {
    return uint32_t{m[4]} << 24 | uint32_t{m[5]} << 16 | m[6] << 8 | m[7];
  };
  const uint32_t first = numberOf(mfr);
  // Exchanges and snapshot reads interleave until five more snapshots have come in.
  const auto deadline = std::chrono::steady_clock::now() + kHangDeadline;
  for (int i = 0; numberOf(mfr) < first + 5; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stream stalled";
    uint16_t word = 0;
    ASSERT_EQ(ZelReadWord(handle, 0x0000, &word), 1) << i;
    ASSERT_EQ(ZelReadGM(handle, gm.data()), 1) << i;
    ASSERT_TRUE(sim::VirtualBoard::IsWholeGM(gm.data())) << "torn GM " << i;
    ASSERT_EQ(ZelReadMFR(handle, mfr.data()), 1) << i;
  }
  ASSERT_EQ(ZelStopAutoTrans(handle), 1);
  EXPECT_EQ(Board().Ok("auto"), "0 8");  // stopped; the interval it was last started with
  EXPECT_EQ(ZelReadGM(handle, gm.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_AUTO_STOPPED);
}

TEST_F(WineBoards, WrongAnswersAreJudged) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  struct Case {
    const char* fault;
    uint32_t error;
  };
  const Case cases[] = {
      {"fault result-code code=2", ZEL_ERR_COMM},
      {"fault other-sequence delta=1", ZEL_ERR_SEQUENCE},
  };
  for (const Case& c : cases) {
    Board().Ok(c.fault);
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0x0010, &word), 0) << c.fault;
    EXPECT_EQ(ZelGetLastError(), c.error) << c.fault;
    EXPECT_FALSE(Connection(handle).LinkLost()) << c.fault;
  }
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0x0010, &word), 1) << "the connection goes on";
}

// A request without answer times out, the recovery succeeds on the late answer (9), and the
// connection is link-lost from then on (11) until it is closed and opened again.
TEST_F(WineBoards, TimeoutRecoversAndLosesTheLink) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  const uint16_t sequence = Board().NextSequence();
  Board().Ok("fault silent");
  Board().Ok("fault noise late=0x01:" + std::to_string(sequence) + ":010000");
  ZelSetTimeOutMs(handle, 50);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0x0000, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT);
  EXPECT_TRUE(Connection(handle).LinkLost());
  EXPECT_EQ(Connection(handle).TimeOutMs, 1000) << "a timeout puts the default back";
  EXPECT_EQ(ZelReadWord(handle, 0x0000, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);

  EXPECT_EQ(ZelCloseHandle(handle), 1);
  opened_.clear();
  const ZelHandle again = Open(0);
  ASSERT_NE(again, ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelReadWord(again, 0x0000, &word), 1);
}

TEST_F(WineBoards, RecoveryFailsWhenTheBoardStaysSilent) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  Board().ClearRequests();
  Board().Ok("fault silent");
  ZelSetTimeOutMs(handle, 50);
  EXPECT_EQ(ZelWriteWord(handle, 0x0000, 1), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT_FATAL);
  const auto requests = Board().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].first, wire::WRITE_WORD);
  EXPECT_EQ(requests[1].first, wire::WRITE_WORD) << "the recovery writes the quiet word";
}

// Split and delayed answers, and noise before an answer, reach the engine whole through the
// Win32 reads (the byte read ahead by the idle wait comes first).
TEST_F(WineBoards, AnswersInPiecesArriveWhole) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  Board().SetWord(0x0300, 0xA55A);
  for (const char* fault : {"fault split", "fault delay ms=100", "fault noise noise=ffee0003"}) {
    Board().Ok(fault);
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0x0300, &word), 1) << fault << ": " << ZelGetLastError();
    EXPECT_EQ(word, 0xA55A) << fault;
  }
}

// Share mode 0: the board's port is the connection's alone. Windows refuses a second open of a
// COM port; wine does not enforce share modes on its serial devices.
TEST_F(WineBoards, OpenPortIsExclusive) {
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  if (RunningUnderWine()) GTEST_SKIP() << "wine does not enforce share mode 0 on COM ports";
  const std::string path = ComDevicePath(Board().ComPort());
  const HANDLE second =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
}

uint64_t ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ms = [](FILETIME t) { return (uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime) / 10000; };
  return ms(kernel) + ms(user);
}

// An open board with nothing to say costs (next to) no processor time: the reader thread sleeps
// until bytes or the stop arrive. A polling reader would take a whole core here.
TEST_F(WineBoards, IdleOpenBoardsSpinNoCore) {
  std::vector<ZelHandle> handles;
  for (size_t i = 0; i < boards_.size(); ++i) handles.push_back(Open(static_cast<int32_t>(i)));
  for (ZelHandle handle : handles) ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  const auto start = std::chrono::steady_clock::now();
  const uint64_t cpuBefore = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const uint64_t cpuMs = ProcessCpuMs() - cpuBefore;
  const auto wallMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("idle CPU: %llu ms of processor time in %lld ms with %zu open board(s)\n",
              static_cast<unsigned long long>(cpuMs), static_cast<long long>(wallMs), handles.size());
  RecordProperty("idle_cpu_ms", static_cast<int>(cpuMs));
  // Far below one spinning thread (which would take about the whole wall time).
  EXPECT_LT(cpuMs, static_cast<uint64_t>(wallMs) / 4);
  // And the boards still answer after the idle spell.
  for (ZelHandle handle : handles) {
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0, &word), 1);
  }
}

// A bare round trip on a COM port: an overlapped write, then an overlapped read of the 11 answer
// bytes, each waited for on its event; what the library's exchange is measured against.
class RawComLink {
 public:
  explicit RawComLink(const std::string& path)
      : file_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr)),
        done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (file_ == INVALID_HANDLE_VALUE) return;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(file_, &dcb);
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    SetCommState(file_, &dcb);
    // A read ends when its bytes are in; a request the board dropped ends it after 200 ms.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = 200;
    SetCommTimeouts(file_, &timeouts);
  }
  ~RawComLink() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (done_ != nullptr) CloseHandle(done_);
  }
  RawComLink(const RawComLink&) = delete;
  RawComLink& operator=(const RawComLink&) = delete;

  bool Open() const { return file_ != INVALID_HANDLE_VALUE && done_ != nullptr; }

  bool ReadWord(uint16_t sequence, uint16_t address) {
    const std::array<uint8_t, 9> request = {wire::kStx,
                                            wire::READ_WORD,
                                            static_cast<uint8_t>(sequence >> 8),
                                            static_cast<uint8_t>(sequence),
                                            0x00,
                                            0x02,
                                            static_cast<uint8_t>(address >> 8),
                                            static_cast<uint8_t>(address),
                                            wire::kEtx};
    std::array<uint8_t, 11> answer{};
    if (Transfer(true, const_cast<uint8_t*>(request.data()), request.size()) != request.size()) return false;
    if (Transfer(false, answer.data(), answer.size()) != answer.size()) return false;
    return answer[10] == wire::kEtx && wire::LoadBigEndian16(&answer[2]) == sequence;
  }

 private:
  DWORD Transfer(bool write, uint8_t* bytes, size_t length) {
    OVERLAPPED io{};
    io.hEvent = done_;
    DWORD moved = 0;
    const BOOL finished = write ? WriteFile(file_, bytes, static_cast<DWORD>(length), &moved, &io)
                                : ReadFile(file_, bytes, static_cast<DWORD>(length), &moved, &io);
    if (finished) return moved;
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    if (WaitForSingleObject(done_, 5000) != WAIT_OBJECT_0) {
      CancelIoEx(file_, &io);
      GetOverlappedResult(file_, &io, &moved, TRUE);
      return 0;
    }
    return GetOverlappedResult(file_, &io, &moved, FALSE) ? moved : 0;
  }

  HANDLE file_;
  HANDLE done_;
};

// What a ZelReadWord round trip costs beside a bare overlapped round trip on the same COM port;
// the two take turns in slices so that both see the same load. Printed, not judged (speed lives
// in benchmarks).
TEST_F(WineBoards, ExchangeBesideARawRoundTrip) {
  constexpr int kSlices = 4;
  constexpr int kPerSlice = 50;
  const std::string path = ComDevicePath(Board().ComPort());
  int64_t rawMicros = 0;
  int64_t exchangeMicros = 0;
  uint16_t sequence = 0x8000;  // apart from the library's own sequence numbers
  for (int slice = 0; slice < kSlices; ++slice) {
    {
      RawComLink raw(path);
      ASSERT_TRUE(raw.Open()) << GetLastError();
      // The board drops what comes while it still takes the line for closed: the first request
      // that gets its answer shows the line is up.
      bool up = false;
      for (int attempt = 0; attempt < 20 && !up; ++attempt) up = raw.ReadWord(++sequence, 0);
      ASSERT_TRUE(up);
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kPerSlice; ++i)
        ASSERT_TRUE(raw.ReadWord(++sequence, static_cast<uint16_t>(2 * i))) << i;
      rawMicros +=
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
              .count();
    }
    const ZelHandle handle = ZelOpenHandle(0);
    ASSERT_NE(handle, ZEL_INVALID_HANDLE) << ZelGetLastError();
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0, &word), 1);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPerSlice; ++i) {
      const bool answered = ZelReadWord(handle, static_cast<uint16_t>(2 * i), &word) == 1;
      if (!answered) ZelCloseHandle(handle);
      ASSERT_TRUE(answered) << i << ": " << ZelGetLastError();
    }
    exchangeMicros +=
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    ZelCloseHandle(handle);
  }
  constexpr int kRounds = kSlices * kPerSlice;
  std::printf("exchange: %lld us per ZelReadWord round trip over %d (wine, pseudo-terminal, zelsim)\n",
              static_cast<long long>(exchangeMicros / kRounds), kRounds);
  std::printf(
      "exchange: %lld us per raw overlapped write/wait/read round trip over %d; ZelReadWord / raw = %.2f\n",
      static_cast<long long>(rawMicros / kRounds), kRounds,
      static_cast<double>(exchangeMicros) / static_cast<double>(rawMicros));
}

TEST_F(WineBoards, SeveralBoardsAtOnce) {
  if (boards_.size() < 2) GTEST_SKIP() << "needs two boards";
  uint8_t count = 0;
  std::array<uint8_t, 4> ids{};
  ASSERT_EQ(ZelSearchBoard(&count, ids.data()), 1);
  EXPECT_EQ(count, boards_.size());
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1);
  const ZelHandle first = Open(0);
  const ZelHandle second = Open(1);
  ASSERT_NE(first, ZEL_INVALID_HANDLE);
  ASSERT_NE(second, ZEL_INVALID_HANDLE);
  ASSERT_EQ(ZelWriteWord(first, 0x0020, 0x1111), 1);
  ASSERT_EQ(ZelWriteWord(second, 0x0020, 0x2222), 1);
  EXPECT_EQ(Board(0).Word(0x0020), 0x1111);
  EXPECT_EQ(Board(1).Word(0x0020), 0x2222);
}

// The spare board goes away twice. Mid-request (zelsim closes its end of the line instead of
// answering): the Win32 read or wait fails, the reader marks the link lost and ends, so the
// request gives up without its 60 s timeout and nothing spins afterwards. Then, plugged back,
// while it streams snapshots and no request runs: the handle turns link-lost without one, the
// snapshot reads fail with 11, and the handle closes although auto transfer counts as running.
TEST(WineUnplug, UnpluggedBoardLosesTheLinkAtOnceClosesAndOpensAgain) {
  const auto spare = RemoteBoardsFromEnvironment("ZEL_WINE_SPARE_BOARD");
  if (spare.empty())
    GTEST_SKIP() << "no spare board: scripts/windows-test.sh provides one (ZEL_WINE_SPARE_BOARD)";
  RemoteBoard board(spare.front());
  RemoteBoardSource source(spare);
  SetDeviceSource(&source);
  const auto waitFor = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangDeadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };

  ZelHandle handle = ZelOpenHandle(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE) << ZelGetLastError();
  board.Ok("fault hang-up");
  ZelSetTimeOutMs(handle, 60000);
  uint16_t word = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZelReadWord(handle, 0, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT_FATAL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kHangDeadline) << "it waited for its timeout";
  EXPECT_EQ(ZelReadWord(handle, 0, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);

  const uint64_t cpuBefore = ProcessCpuMs();
  const auto idleStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t cpuMs = ProcessCpuMs() - cpuBefore;
  const auto wallMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - idleStart)
          .count();
  EXPECT_LT(cpuMs, static_cast<uint64_t>(wallMs) / 4) << "the reader thread spins on the vanished device";
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);

  board.Ok("plug");
  handle = ZelOpenHandle(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE) << "plugged back: " << ZelGetLastError();
  ASSERT_EQ(ZelStartAutoTrans(handle, 8), 1) << ZelGetLastError();
  std::array<uint8_t, wire::kGmSize> gm{};
  ASSERT_TRUE(waitFor([&] { return ZelReadGM(handle, gm.data()) == 1; }));
  board.Ok("unplug");
  ASSERT_TRUE(waitFor([&] { return ZelReadGM(handle, gm.data()) == 0; })) << "the last snapshot is served on";
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  std::array<uint8_t, wire::kMfrSize> mfr{};
  EXPECT_EQ(ZelReadMFR(handle, mfr.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  EXPECT_EQ(ZelReadWord(handle, 0, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);

  board.Ok("plug");
  handle = ZelOpenHandle(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE) << "plugged back again: " << ZelGetLastError();
  EXPECT_EQ(ZelReadWord(handle, 0x3F02, nullptr), 1);
  EXPECT_EQ(ZelCloseHandle(handle), 1);
  SetDeviceSource(nullptr);
}

}  // namespace
}  // namespace zel::wintest
