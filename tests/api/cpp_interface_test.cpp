// SPDX-License-Identifier: MIT
// zelport.hpp, the C++ face, against virtual boards: ownership, spans, protect entries, the
// auto-transfer guard, and both ways of failing (zel::Error and std::error_code).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "zelport.hpp"

namespace zel::test {
namespace {

using CppInterface = BoardFixture;
using Kind = sim::Fault::Kind;

template <class Probe>
auto Eventually(Probe&& probe) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto result = probe();
  while (!result && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    result = probe();
  }
  return result;
}

TEST_F(CppInterface, BoardOwnsItsHandleAndClosesItInTheDestructor) {
  AddBoard();
  ZelHandle handle = nullptr;
  {
    zel::Board board = zel::Board::open(0);
    ASSERT_TRUE(board.is_open());
    handle = board.native_handle();
    EXPECT_EQ(board.index(), 0);
    // Moving hands the handle over; the moved-from board owns nothing.
    zel::Board moved = std::move(board);
    EXPECT_FALSE(board.is_open());
    EXPECT_EQ(moved.native_handle(), handle);
    // Opening the same port again fails while it is held.
    std::error_code ec;
    const zel::Board second = zel::Board::open(0, ec);
    EXPECT_FALSE(second);
    EXPECT_EQ(ec, zel::errc::open_failed);
  }
  // The destructor closed it: the handle is no longer open, and the port opens again.
  EXPECT_EQ(ZelCloseHandle(handle), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_OPEN);
  zel::Board again = zel::Board::open(0);
  // Move-assigning over an open board closes the board it held.
  const ZelHandle replaced = again.native_handle();
  again = zel::Board();
  EXPECT_EQ(ZelCloseHandle(replaced), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_NOT_OPEN);
  again.close();  // closing a board that is not open does nothing
}

TEST_F(CppInterface, WordsBytesBlocksAndProtectEntries) {
  AddBoard({.patternMemory = true});
  zel::Board board = zel::Board::open();
  EXPECT_EQ(board.firmware_version(), 0x123);
  EXPECT_EQ(board.id(), 1);  // the low two bits of the identity word, 0x0001

  board.write_word(0x0100, 0xBEEF);
  EXPECT_EQ(board.read_word(0x0100), 0xBEEF);
  EXPECT_EQ(board.read_byte(0x0101), 0xBE);
  board.write_byte(0x0100, 0x01);
  EXPECT_EQ(Board().Word(0x0100), 0xBE01);

  // 1000 words cross two exchange seams (384 + 384 + 232) and come back unchanged.
  std::vector<std::uint16_t> words(1000);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i * 7919);
  Board().ClearRequests();
  board.write_words(0x0200, words);
  EXPECT_EQ(Commands(Board()), (std::vector<uint8_t>(3, wire::WRITE_DATA)));
  for (std::size_t i : {0u, 383u, 384u, 767u, 768u, 999u}) {
    EXPECT_EQ(Board().Word(static_cast<uint32_t>(0x0200 + 2 * i)), words[i]) << i;
  }
  std::vector<std::uint16_t> back(words.size());
  board.read_words(0x0200, back);
  EXPECT_EQ(back, words);

  // Bytes are in memory order: byte A is the low byte of the word at A.
  std::array<std::uint8_t, 4> bytes{};
  board.read_block(0x0200, bytes);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x00, 0x00, 0xEF, 0x1E}));  // 0, 7919 = 0x1EEF
  const std::array<std::uint8_t, 4> written{0x11, 0x22, 0x33, 0x44};
  board.write_block(0x23FC, written);  // the last two words of memory
  EXPECT_EQ(Board().Word(0x23FE), 0x4433);

  const zel::ProtectEntry entry{0, 1, 2, 3, 4, 5, 6, 7};
  board.write_protect(63, entry);
  EXPECT_EQ(board.read_protect(63), entry);

  board.set_timeout_ms(2000);
  board.set_pause(1, 100);
  board.reset();
}

TEST_F(CppInterface, FailuresThrowOrSetAnErrorCodeAndRefusedBlocksSendNothing) {
  AddBoard();
  zel::Board board = zel::Board::open();
  // The open's requests stay: the late answer below needs the session's last sequence number.
  const size_t requestsBefore = Board().Requests().size();
  try {
    board.read_word(0x0101);
    FAIL() << "an odd address was accepted";
  } catch (const zel::Error& error) {
    EXPECT_STREQ(error.function(), "ZelReadWord");
    EXPECT_EQ(error.value(), ZEL_ERR_INVALID_ARG);
    EXPECT_STREQ(error.name(), "ZEL_ERR_INVALID_ARG");
    EXPECT_EQ(error.code(), std::errc::invalid_argument);
    EXPECT_EQ(std::string(error.what())
                  .rfind("ZelReadWord failed with ZEL_ERR_INVALID_ARG (4): invalid argument", 0),
              0u)
        << error.what();
  }
  // Blocks: odd sizes, odd addresses and blocks past the end are refused before any exchange.
  std::array<std::uint8_t, 3> odd{};
  std::array<std::uint8_t, 4> four{};
  std::array<std::uint16_t, 2> two{};
  struct Case {
    const char* what;
    std::function<void(std::error_code&)> run;
  };
  const Case cases[] = {
      {"odd byte count", [&](std::error_code& ec) { board.read_block(0x0000, odd, ec); }},
      {"odd address", [&](std::error_code& ec) { board.write_block(0x0001, four, ec); }},
      {"past the end", [&](std::error_code& ec) { board.read_words(0x23FE, two, ec); }},
      {"far past the end", [&](std::error_code& ec) { board.write_words(0xFFFE, two, ec); }},
      {"pause out of range", [&](std::error_code& ec) { board.set_pause(101, 0, ec); }},
      {"protect index 64", [&](std::error_code& ec) { board.read_protect(64, ec); }},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    c.run(ec);
    EXPECT_EQ(ec, zel::errc::invalid_arg) << c.what;
  }
  EXPECT_EQ(Board().Requests().size(), requestsBefore);

  // A request without answer: errc::timeout (std::errc::timed_out), then link-lost at once.
  Board().Script({.kind = Kind::Silent});
  Board().Script(
      {.kind = Kind::Noise, .noise = LateAnswer(wire::READ_WORD, NextSequenceOf(Board()), {1, 0, 0})});
  board.set_timeout_ms(10);
  std::error_code ec;
  board.read_word(0, ec);
  EXPECT_EQ(ec, zel::errc::timeout);
  EXPECT_EQ(ec, std::errc::timed_out);
  EXPECT_EQ(ec.category().name(), std::string("zelport"));
  EXPECT_THROW(board.write_word(0, 1), zel::Error);
  board.read_word(0, ec);
  EXPECT_EQ(ec, zel::errc::link_lost);
  board.close();  // a link-lost board always closes
  EXPECT_FALSE(board.is_open());
}

TEST_F(CppInterface, AutoTransferGuardStopsTheStreamWhenItLeavesScope) {
  AddBoard();
  zel::Board board = zel::Board::open();
  {
    zel::AutoTransfer stream = board.auto_transfer(8);
    EXPECT_TRUE(stream.running());
    EXPECT_TRUE(Board().AutoTransferRunning());
    const std::optional<zel::Snapshot> snapshot = Eventually([&] { return board.snapshot(); });
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(sim::VirtualBoard::IsWholeGM(snapshot->gm.data()));
    EXPECT_EQ(static_cast<std::uint32_t>(snapshot->mfr_value()),
              sim::VirtualBoard::SnapshotNumberOfMFR(snapshot->mfr.data()));
    // A second start fails while the first runs.
    std::error_code ec;
    const zel::AutoTransfer second = board.auto_transfer(8, ec);
    EXPECT_EQ(ec, zel::errc::auto_running);
    EXPECT_FALSE(second.running());
  }
  EXPECT_FALSE(Board().AutoTransferRunning());
  try {
    board.snapshot();
    FAIL() << "a snapshot without auto transfer";
  } catch (const zel::Error& error) {
    EXPECT_EQ(error.code(), zel::errc::auto_stopped);
  }

  // An explicit stop reports its failure; the guard then has nothing left to do.
  zel::AutoTransfer stream = board.auto_transfer(8);
  stream.stop();
  EXPECT_FALSE(stream.running());
  EXPECT_FALSE(Board().AutoTransferRunning());

  // Before the first snapshot there is none: an empty optional, not a failure. The board
  // refuses this start but says it streams, so the library waits for a snapshot that only
  // PushSnapshot sends.
  Board().Script({.kind = Kind::ResultCode, .resultCode = 0, .deviceStatus = 1});
  std::error_code ec;
  const zel::AutoTransfer refused = board.auto_transfer(100, ec);
  EXPECT_EQ(ec, zel::errc::comm);
  EXPECT_FALSE(board.snapshot(ec));
  EXPECT_FALSE(ec);
  Board().PushSnapshot();
  EXPECT_TRUE(Eventually([&] { return board.snapshot(); }));
}

TEST_F(CppInterface, CountAndSearchListEveryBoard) {
  AddBoard();
  AddBoard({.identityWord = 0x0003});
  EXPECT_EQ(zel::count_boards(), 2);
  const zel::Board held = zel::Board::open(0);
  const std::vector<zel::BoardSlot> slots = zel::search_boards();
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].state, zel::BoardSlot::State::in_use);
  EXPECT_EQ(slots[1].state, zel::BoardSlot::State::found);
  EXPECT_EQ(slots[1].index, 1);
  EXPECT_EQ(slots[1].id, 3);
  std::error_code ec;
  EXPECT_FALSE(zel::Board::open(2, ec));
  EXPECT_EQ(ec, zel::errc::no_board);
  EXPECT_EQ(ec, std::errc::no_such_device);
}

}  // namespace
}  // namespace zel::test
