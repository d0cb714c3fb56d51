// SPDX-License-Identifier: MIT
// The two timing setters: both return 1 in every case and report a refusal through LastError.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "zelport.h"

namespace zel::test {
namespace {

using Timing = BoardFixture;

// The fixture's connection starts at 1 ms and 5000 waits. The two values are accepted or refused
// as a pair, so one value out of range leaves both fields as they were.
TEST_F(Timing, WaitSettingsBounds) {
  const ZelHandle handle = OpenOne();
  NFSSER& connection = Connection(handle);
  EXPECT_EQ(connection.WaitTimeMs.load(), 1u);
  EXPECT_EQ(connection.WaitCount.load(), 5000u);
  struct Case {
    uint32_t waitTimeMs;
    uint32_t waitCount;
    bool stored;
  };
  // The limits are inclusive: 100 and 5000 are stored, 101 or 5001 is refused. In {0, 5001} the
  // valid 0 is not stored either. The last row leaves 3 and 30 in force for the read after the
  // loop.
  const Case cases[] = {
      {100, 5000, true}, {0, 0, true},           {101, 0, false},
      {0, 5001, false},  {0xFFFFFFFF, 1, false}, {3, 30, true},
  };
  for (const Case& c : cases) {
    const uint32_t timeBefore = connection.WaitTimeMs.load();
    const uint32_t countBefore = connection.WaitCount.load();
    // This call sets the code to ZEL_OK. A successful setter leaves the code alone, so without
    // this the refusal of the row before would still be read.
    ZelGetVersion();
    EXPECT_EQ(ZelSetWaitTimeMs_WaitCount(handle, c.waitTimeMs, c.waitCount), 1);
    EXPECT_EQ(ZelGetLastError(), c.stored ? ZEL_OK : ZEL_ERR_INVALID_ARG);
    EXPECT_EQ(connection.WaitTimeMs.load(), c.stored ? c.waitTimeMs : timeBefore);
    EXPECT_EQ(connection.WaitCount.load(), c.stored ? c.waitCount : countBefore);
  }
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0, &word), 1) << "the reader thread runs on with the new settings";
}

TEST_F(Timing, SuccessLeavesLastErrorAsItWas) {
  const ZelHandle handle = OpenOne();
  EXPECT_EQ(ZelSetWaitTimeMs_WaitCount(handle, 101, 0), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZelSetWaitTimeMs_WaitCount(handle, 2, 20), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  EXPECT_EQ(ZelSetTimeOutMs(handle, 0), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  EXPECT_EQ(Connection(handle).WaitTimeMs.load(), 2u);
  EXPECT_EQ(Connection(handle).TimeOutMs, 0);
}

// The order matters: 5000 comes last, so the closing read runs with that time-out and not with 1
// ms.
TEST_F(Timing, TimeOutTakesAnyValue) {
  const ZelHandle handle = OpenOne();
  for (uint16_t milliseconds : {uint16_t{65535}, uint16_t{1}, uint16_t{5000}}) {
    EXPECT_EQ(ZelSetTimeOutMs(handle, milliseconds), 1);
    EXPECT_EQ(Connection(handle).TimeOutMs, milliseconds);
  }
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0, &word), 1);
}

}  // namespace
}  // namespace zel::test
