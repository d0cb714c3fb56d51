// SPDX-License-Identifier: MIT
// The exported functions over listed locations: a board named in ZELPORT_DEVICES is counted,
// opened and used like one the machine found; one that cannot be opened fails the open with 2.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "../discovery/scoped_environment.h"
#include "board_fixture.h"
#include "listed_locations.h"
#include "zelport.h"

namespace zel::test {
namespace {

using ListedLocationsApi = BoardFixture;

TEST_F(ListedLocationsApi, ListedBoardIsCountedOpenedAndSearchedLikeAFoundOne) {
  sim::VirtualBoard& machineBoard = AddBoard({.identityWord = 1});
  sim::VirtualBoard listedBoard({.identityWord = 2});
  ASSERT_TRUE(listedBoard.Start());
  const std::string listed = listedBoard.SlavePath() + ";/nonexistent-zel-listed/ttyACM9";
  ScopedEnvironment devices(kListedLocationsVariable, listed.c_str());

  EXPECT_EQ(ZelCountDevice(), 3);
  std::array<uint8_t, 4> ids{};
  uint8_t found = 0;
  ASSERT_EQ(ZelSearchBoard(&found, ids.data()), 1);
  EXPECT_EQ(found, 3);
  EXPECT_EQ(ids, (std::array<uint8_t, 4>{1, 2, 0x80, 0xFF}));

  EXPECT_EQ(ZelOpenHandle(2), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);

  machineBoard.ClearRequests();
  const ZelHandle handle = Open(1);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelBoardID(handle), 2);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0x3F02, &word), 1);
  EXPECT_TRUE(machineBoard.Requests().empty()) << "the machine's board was not asked";

  ScopedEnvironment scan(kScanMachineVariable, "0");
  EXPECT_EQ(ZelCountDevice(), 2);
}

}  // namespace
}  // namespace zel::test
