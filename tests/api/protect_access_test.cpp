// SPDX-License-Identifier: MIT
// The protect table: 64 entries of 8 bytes that travel unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "board_fixture.h"
#include "zelport.h"

namespace zel::test {
namespace {

using ProtectAccess = BoardFixture;
using Entry = std::array<uint8_t, 8>;

// The index parameter has 16 bits but travels as one byte, so the range must be checked before it
// is narrowed; 256, for instance, would turn into entry 0.
TEST_F(ProtectAccess, IndexAndBufferBounds) {
  const ZelHandle handle = OpenOne();
  Entry entry{};
  for (uint16_t index : {uint16_t{64}, uint16_t{255}, uint16_t{65535}}) {
    Board().ClearRequests();
    EXPECT_EQ(ZelReadProtect(handle, index, entry.data()), 0) << index;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG) << index;
    EXPECT_EQ(ZelWriteProtect(handle, index, entry.data()), 0) << index;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG) << index;
    EXPECT_TRUE(Board().Requests().empty()) << index;
  }
  EXPECT_EQ(ZelReadProtect(handle, 0, nullptr), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZelWriteProtect(handle, 0, nullptr), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  EXPECT_TRUE(Board().Requests().empty());

  // Entry 63 is the last valid one. The refused calls above sent nothing, so exactly these two
  // requests are in the log.
  EXPECT_EQ(ZelReadProtect(handle, 63, entry.data()), 1);
  EXPECT_EQ(ZelWriteProtect(handle, 63, entry.data()), 1);
  const auto requests = Board().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].payload, std::vector<uint8_t>{63});
}

// The payload is the index followed by the eight bytes as given, with no swapping in pairs as for
// words. Writing and reading are each checked against the board's own table, since a reversal made
// in both directions would cancel out in a plain round trip.
TEST_F(ProtectAccess, EntriesTravelInTheirOwnOrder) {
  const ZelHandle handle = OpenOne();
  const Entry written{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  Board().ClearRequests();
  EXPECT_EQ(ZelWriteProtect(handle, 5, written.data()), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  EXPECT_EQ(Board().Requests().at(0).payload, (std::vector<uint8_t>{5, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Board().ProtectEntry(5), written);

  const Entry held{0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
  Board().SetProtectEntry(6, held);
  Entry read{};
  EXPECT_EQ(ZelReadProtect(handle, 6, read.data()), 1);
  EXPECT_EQ(read, held);
}

// The answer is judged before anything is copied, so result code 0 gives ZEL_ERR_COMM and the
// filler 0xEE survives in all eight bytes.
TEST_F(ProtectAccess, RefusedReadLeavesTheDestination) {
  const ZelHandle handle = OpenOne();
  Board().Script({.kind = sim::Fault::Kind::ResultCode, .resultCode = 0});
  Entry read;
  read.fill(0xEE);
  EXPECT_EQ(ZelReadProtect(handle, 6, read.data()), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_COMM);
  EXPECT_EQ(read, (Entry{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
}  // namespace zel::test
