// SPDX-License-Identifier: MIT
// Auto transfer control and the snapshot reads.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

#include "board_fixture.h"
#include "zelport.h"

namespace zel::test {
namespace {

using AutoTransfer = BoardFixture;
using Kind = sim::Fault::Kind;
using Gm = std::array<uint8_t, 512>;
using Mfr = std::array<uint8_t, 8>;

// Polls until a snapshot read succeeds; false only after a generous deadline (a clear hang).
template <typename Read>
bool EventuallyReads(Read&& read) {
  // The steady clock is unaffected by changes to the system time, so the limit stays ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Comparing with 1 suits both kinds of callable used here: those returning a library result
    // and those returning a bool with a condition of their own.
    if (read() == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Marks auto transfer running in the library while the board streams nothing, so that every
// snapshot comes from PushSnapshot: the board refuses the start, but its answer says auto
// transfer runs (device status bit 0), which the library believes.
void StartWithoutStream(ZelHandle handle, sim::VirtualBoard& board) {
  // Result code 0 makes the start fail with ZEL_ERR_COMM, while device status 1 sets the bit the
  // library goes by. The interval of 100 is within bounds, so the request does reach the board.
  board.Script({.kind = Kind::ResultCode, .resultCode = 0, .deviceStatus = 1});
  // ASSERT macros need a function returning void, and a failure here leaves only this helper, not
  // the test that called it.
  ASSERT_EQ(ZelStartAutoTrans(handle, 100), 0);
  ASSERT_EQ(ZelGetLastError(), ZEL_ERR_COMM);
  ASSERT_FALSE(board.AutoTransferRunning());
}

// Rebuilds the expected bytes from the snapshot number alone: the first 512 bytes of the body are
// what ZelReadGM delivers.
Gm GmOf(uint32_t number) {
  const auto body = sim::VirtualBoard::SnapshotBody(number);
  Gm gm{};
  std::copy(body.begin(), body.begin() + 512, gm.begin());
  return gm;
}

TEST_F(AutoTransfer, IntervalBounds) {
  const ZelHandle handle = OpenOne();
  // The values just outside both ends, 7 and 801, and the extremes of the type. The empty request
  // list shows that the library refuses them itself, without asking the board.
  for (uint16_t interval : {uint16_t{0}, uint16_t{7}, uint16_t{801}, uint16_t{65535}}) {
    Board().ClearRequests();
    EXPECT_EQ(ZelStartAutoTrans(handle, interval), 0) << interval;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG) << interval;
    EXPECT_TRUE(Board().Requests().empty()) << interval;
  }
  for (uint16_t interval : {uint16_t{8}, uint16_t{800}}) {
    Board().ClearRequests();
    EXPECT_EQ(ZelStartAutoTrans(handle, interval), 1) << interval;
    EXPECT_EQ(Board().AutoTransferInterval(), interval);
    // The interval travels high byte first: 800 is 0x0320, sent as 0x03, 0x20, and 8 is sent as
    // 0x00, 0x08. Index 0 is the start because the list was cleared just before it.
    EXPECT_EQ(Board().Requests().at(0).payload,
              (std::vector<uint8_t>{static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(interval)}));
    // Without this stop, the next interval would be refused as already running.
    EXPECT_EQ(ZelStopAutoTrans(handle), 1) << interval;
    EXPECT_FALSE(Board().AutoTransferRunning());
  }
}

TEST_F(AutoTransfer, StartWhileRunningAndStopWhileStoppedSendNothing) {
  const ZelHandle handle = OpenOne();
  Board().ClearRequests();
  EXPECT_EQ(ZelStopAutoTrans(handle), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_AUTO_STOPPED);
  EXPECT_TRUE(Board().Requests().empty());

  ASSERT_EQ(ZelStartAutoTrans(handle, 800), 1);
  // Drops the successful start from the list, so that anything found later came from the refused
  // ones.
  Board().ClearRequests();
  // 100 would be valid and 7 would not, yet both must give the same error: the running state is
  // checked first.
  for (uint16_t interval : {uint16_t{100}, uint16_t{7}}) {
    EXPECT_EQ(ZelStartAutoTrans(handle, interval), 0);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_AUTO_RUNNING) << "before the interval test: " << interval;
  }
  EXPECT_TRUE(Board().Requests().empty());
}

// After a wrong answer to a start, the answer's device status tells whether it runs.
TEST_F(AutoTransfer, WrongStartAnswersFollowTheDeviceStatus) {
  struct Case {
    const char* what;
    sim::Fault fault;
    uint32_t code;
    bool running;
  };
  // The statuses 0x81 and 0xFE surround bit 0 with misleading neighbours: 0x81 has another bit set
  // as well, and 0xFE has every bit but bit 0. A test for a nonzero status would get 0xFE wrong,
  // and a comparison with 1 would get 0x81 wrong.
  const Case cases[] = {
      {"another sequence, bit 0 set",
       {.kind = Kind::OtherSequence, .deviceStatus = 1},
       ZEL_ERR_SEQUENCE,
       true},
      {"another sequence, bit 0 clear",
       {.kind = Kind::OtherSequence, .deviceStatus = 0},
       ZEL_ERR_SEQUENCE,
       false},
      {"result code 0, bit 0 set",
       {.kind = Kind::ResultCode, .resultCode = 0, .deviceStatus = 0x81},
       ZEL_ERR_COMM,
       true},
      {"result code 0, bit 0 clear",
       {.kind = Kind::ResultCode, .resultCode = 0, .deviceStatus = 0xFE},
       ZEL_ERR_COMM,
       false},
      {"another command, bit 0 set",
       {.kind = Kind::OtherCommand, .command = wire::STOP_AUTO, .deviceStatus = 1},
       ZEL_ERR_COMM,
       true},
  };
  for (const Case& c : cases) {
    const ZelHandle handle = OpenOne();
    Board().Script(c.fault);
    EXPECT_EQ(ZelStartAutoTrans(handle, 100), 0) << c.what;
    EXPECT_EQ(ZelGetLastError(), c.code) << c.what;
    // The interval field also records the state: 100 when the transfer is believed to run, 0 when
    // it is not.
    EXPECT_EQ(Connection(handle).AutoTransInterval, c.running ? 100 : 0) << c.what;
    Board().ClearRequests();
    if (c.running) {
      EXPECT_EQ(ZelStartAutoTrans(handle, 100), 0) << c.what;
      EXPECT_EQ(ZelGetLastError(), ZEL_ERR_AUTO_RUNNING) << c.what;
      EXPECT_TRUE(Board().Requests().empty()) << c.what;
    } else {
      // The scripted fault was used up by the first start, so this one gets a normal answer.
      EXPECT_EQ(ZelStartAutoTrans(handle, 100), 1) << c.what << ": the next start is sent";
    }
    // The handle is closed while its board still exists, since closing a connection believed to be
    // running involves a stop that needs an answer. The fixture is then emptied so that the next
    // case begins with a board of its own.
    ASSERT_EQ(ZelCloseHandle(handle), 1) << c.what;
    source_.Clear();
    boards_.clear();
  }
}

TEST_F(AutoTransfer, FailedStopKeepsItRunning) {
  const ZelHandle handle = OpenOne();
  ASSERT_EQ(ZelStartAutoTrans(handle, 800), 1);
  const std::pair<sim::Fault, uint32_t> faults[] = {
      {{.kind = Kind::OtherSequence}, ZEL_ERR_SEQUENCE},
      {{.kind = Kind::ResultCode, .resultCode = 0}, ZEL_ERR_COMM},
  };
  // The transfer has to survive both failures in a row; the refused start after each one shows
  // that the library still counts it as running.
  for (const auto& [fault, code] : faults) {
    Board().Script(fault);
    EXPECT_EQ(ZelStopAutoTrans(handle), 0);
    EXPECT_EQ(ZelGetLastError(), code);
    EXPECT_EQ(ZelStartAutoTrans(handle, 100), 0);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_AUTO_RUNNING);
  }
  // With no fault scripted the stop succeeds, so a failed stop can simply be repeated.
  EXPECT_EQ(ZelStopAutoTrans(handle), 1);
}

TEST_F(AutoTransfer, SnapshotReadsNeedARunningTransferAndAReadySnapshot) {
  const ZelHandle handle = OpenOne();
  Gm gm{};
  Mfr mfr{};
  // The transfer is stopped here too, so two errors apply and the result shows which is checked
  // first.
  EXPECT_EQ(ZelReadGM(handle, nullptr), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG) << "the destination is tested first";
  EXPECT_EQ(ZelReadGM(handle, gm.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_AUTO_STOPPED);

  StartWithoutStream(handle, Board());
  EXPECT_EQ(ZelReadGM(handle, gm.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_COMM) << "no snapshot yet";
  EXPECT_EQ(ZelReadMFR(handle, mfr.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_COMM);

  // Snapshot numbers continue across stops and starts. With a count of 0 here, the three pushes in
  // this test are numbers 1, 2 and 3, checked as first, first + 1 and first + 2.
  const uint32_t first = Board().SnapshotCount() + 1;  // the number of the next snapshot
  Board().PushSnapshot();
  // A pushed snapshot reaches the library some time after PushSnapshot returns, hence the polling.
  ASSERT_TRUE(EventuallyReads([&] { return ZelReadMFR(handle, mfr.data()); }));
  EXPECT_EQ(sim::VirtualBoard::SnapshotNumberOfMFR(mfr.data()), first);
  // Reading twice shows that a read does not use the snapshot up.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ZelReadGM(handle, gm.data()), 1) << "the same snapshot again";
    EXPECT_EQ(ZelGetLastError(), ZEL_OK);
    EXPECT_EQ(gm, GmOf(first));
  }

  Board().PushSnapshot();
  // The previous snapshot still reads successfully, so success alone proves nothing; the poll has
  // to wait for the new number.
  ASSERT_TRUE(EventuallyReads([&] {
    return ZelReadMFR(handle, mfr.data()) == 1 &&
           sim::VirtualBoard::SnapshotNumberOfMFR(mfr.data()) == first + 1;
  }));
  // No polling is needed: the MFR read has already shown that this snapshot arrived, and nothing
  // is streaming that could replace it.
  EXPECT_EQ(ZelReadGM(handle, gm.data()), 1);
  EXPECT_EQ(gm, GmOf(first + 1));

  // A stop makes the reads refuse by the library's state alone, snapshots or not.
  ASSERT_EQ(ZelStopAutoTrans(handle), 1);
  EXPECT_EQ(ZelReadMFR(handle, mfr.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_AUTO_STOPPED);

  // A new start forgets the earlier snapshots until one of the new run arrives.
  StartWithoutStream(handle, Board());
  EXPECT_EQ(ZelReadGM(handle, gm.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_COMM);
  Board().PushSnapshot();
  // Success is enough to wait for this time, because the reads just before showed that the old
  // snapshots are gone.
  ASSERT_TRUE(EventuallyReads([&] { return ZelReadGM(handle, gm.data()); }));
  EXPECT_EQ(gm, GmOf(first + 2));
}

// The board streams on its own while exchanges run; neither disturbs the other.
TEST_F(AutoTransfer, StreamingSnapshotsAreWholeAndExchangesGoOn) {
  // With pattern memory the word at address 0x0200 reads as 0x0200, so an exchange mixed up with
  // stream data would show as a wrong value.
  const ZelHandle handle = OpenOne({.patternMemory = true});
  // 8 is the shortest interval accepted, which puts the most snapshots between the exchanges.
  ASSERT_EQ(ZelStartAutoTrans(handle, 8), 1);
  Gm gm{};
  // Once one snapshot has arrived, later reads have something to return, so the loop can demand
  // success from each without polling.
  ASSERT_TRUE(EventuallyReads([&] { return ZelReadGM(handle, gm.data()); }));
  // Exchanges run until twenty more snapshots have arrived in between.
  const uint32_t firstNumber = Board().SnapshotCount();
  uint32_t lastNumber = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop counts snapshots seen, not rounds: if the board had sent 5 before it, it runs until
  // the MFR data carries number 25 or higher.
  for (int i = 0; lastNumber < firstNumber + 20; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stream stalled";
    uint16_t word = 0;
    ASSERT_EQ(ZelReadWord(handle, 0x0200, &word), 1) << i;
    ASSERT_EQ(word, 0x0200);
    ASSERT_EQ(ZelReadGM(handle, gm.data()), 1) << i;
    // Checks that the 512 bytes belong to a single snapshot, which would fail if a new one were
    // written during the copy.
    ASSERT_TRUE(sim::VirtualBoard::IsWholeGM(gm.data())) << i;
    Mfr mfr{};
    ASSERT_EQ(ZelReadMFR(handle, mfr.data()), 1) << i;
    const uint32_t number = sim::VirtualBoard::SnapshotNumberOfMFR(mfr.data());
    // Equal numbers are allowed because several rounds can fall between two snapshots. The GM data
    // is not compared with this number, since a newer snapshot may arrive between the two reads.
    ASSERT_GE(number, lastNumber) << "snapshots never go back";
    lastNumber = number;
  }
  EXPECT_EQ(ZelStopAutoTrans(handle), 1);
  EXPECT_FALSE(Board().AutoTransferRunning());
}

}  // namespace
}  // namespace zel::test
