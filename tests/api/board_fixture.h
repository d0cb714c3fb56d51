// SPDX-License-Identifier: MIT
// Virtual boards on real pseudo-terminals, listed for discovery in place of the platform's
// devices, and helpers to look at what a board received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device_source.h"
#include "handle_checks.h"
#include "handle_table.h"
#include "nfsser.h"
#include "frame_codec.h"
#include "virtual_board.h"
#include "virtual_board_source.h"
#include "wire_format.h"
#include "zelport.h"

namespace zel::test {

class BoardFixture : public ::testing::Test {
 protected:
  void SetUp() override { SetDeviceSource(&source_); }

  void TearDown() override {
    // Handles closed by the test already answer 3 here.
    for (ZelHandle handle : opened_) ZelCloseHandle(handle);
    SetDeviceSource(nullptr);
  }

  sim::VirtualBoard& AddBoard(sim::BoardOptions options = {}, sim::BoardFace face = sim::DefaultBoardFace()) {
    boards_.push_back(std::make_unique<sim::VirtualBoard>(options, face));
    EXPECT_TRUE(boards_.back()->Start());
    source_.Add(*boards_.back());
    return *boards_.back();
  }

  // Opens the board at index; closed again in TearDown.
  ZelHandle Open(int32_t index = 0) {
    const ZelHandle handle = ZelOpenHandle(index);
    EXPECT_NE(handle, ZEL_INVALID_HANDLE) << "LastError " << ZelGetLastError();
    if (handle != ZEL_INVALID_HANDLE) opened_.push_back(handle);
    return handle;
  }

  // One board, opened.
  ZelHandle OpenOne(sim::BoardOptions options = {}) {
    AddBoard(options);
    return Open(0);
  }

  sim::VirtualBoard& Board(size_t index = 0) { return *boards_[index]; }

  // The connection behind an open handle.
  static NFSSER& Connection(ZelHandle handle) {
    NFSSER* connection = api::OpenHandles().Find(api::HandleValue(handle));
    EXPECT_NE(connection, nullptr) << "not an open handle";
    return *connection;
  }

  // Makes the connection link-lost: a read the board never answers, with a short timeout. Its
  // late answer arrives just before the recovery's own, so the recovery succeeds at once.
  // Call it while the board kept every request of the connection.
  void LoseLink(ZelHandle handle, sim::VirtualBoard& board) {
    const uint16_t sequence = NextSequenceOf(board);
    board.Script({.kind = sim::Fault::Kind::Silent});
    board.Script(
        {.kind = sim::Fault::Kind::Noise, .noise = LateAnswer(wire::READ_WORD, sequence, {1, 0, 0})});
    ZelSetTimeOutMs(handle, 10);
    uint16_t word = 0;
    ASSERT_EQ(ZelReadWord(handle, 0, &word), 0);
    ASSERT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT);
    ASSERT_TRUE(Connection(handle).LinkLost());
    board.ClearRequests();
  }

  // The sequence number the next request on a board's connection carries, while the board
  // kept every request of the connection.
  static uint16_t NextSequenceOf(const sim::VirtualBoard& board) {
    const auto requests = board.Requests();
    EXPECT_FALSE(requests.empty())
        << "a session's numbers start anywhere: the board must have kept its requests";
    if (requests.empty()) return 0;
    const uint16_t next = static_cast<uint16_t>(requests.back().sequence + 1);
    return next == 0 ? uint16_t{1} : next;  // the numbers wrap past 0
  }

  // An answer frame as the board would have sent it to the request with that sequence number.
  static std::vector<uint8_t> LateAnswer(uint8_t command, uint16_t sequence,
                                         std::vector<uint8_t> body = {wire::kResultOk}) {
    return sim::EncodeResponse(command, sequence, 0, body);
  }

  static std::vector<uint8_t> Commands(const sim::VirtualBoard& board) {
    std::vector<uint8_t> commands;
    for (const auto& request : board.Requests()) commands.push_back(request.command);
    return commands;
  }

  std::vector<std::unique_ptr<sim::VirtualBoard>> boards_;
  sim::VirtualBoardSource source_;
  std::vector<ZelHandle> opened_;
};

}  // namespace zel::test
