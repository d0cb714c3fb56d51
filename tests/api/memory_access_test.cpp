// SPDX-License-Identifier: MIT
// Words, bytes and blocks of the chip's memory, and the chip reset.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "zelport.h"

namespace zel::test {
namespace {

using MemoryAccess = BoardFixture;
using Kind = sim::Fault::Kind;

// One row of a bounds table. The call takes the handle as an argument, so a row can be built
// without one, and `what` labels each failure message because all rows share the same assertions.
struct BoundCase {
  std::string what;
  std::function<int32_t(ZelHandle)> call;
  bool accepted;  // else refused with 4 and nothing sent
};

// Each case runs on the open board: accepted ones make exactly one exchange that succeeds.
void RunBoundCases(ZelHandle handle, sim::VirtualBoard& board, const std::vector<BoundCase>& cases) {
  // The request log is emptied before each call, so the count below belongs to this row alone. An
  // accepted row must also set the last error to ZEL_OK, which shows that the refusal of an
  // earlier row does not linger.
  for (const BoundCase& c : cases) {
    board.ClearRequests();
    EXPECT_EQ(c.call(handle), c.accepted ? 1 : 0) << c.what;
    EXPECT_EQ(ZelGetLastError(), c.accepted ? ZEL_OK : ZEL_ERR_INVALID_ARG) << c.what;
    EXPECT_EQ(board.Requests().size(), c.accepted ? 1u : 0u) << c.what;
  }
}

// Word addresses are even and run from 0x0000 to 0x23FE, plus two special ones: 0x3F02 can only be
// read and 0x3F00 can only be written. Addresses are passed as 32 bits, so 0x10000 and 0x13F02
// must be refused as they are; cut to 16 bits they would become the valid 0x0000 and 0x3F02.
TEST_F(MemoryAccess, WordAddressBounds) {
  const ZelHandle handle = OpenOne();
  uint16_t word = 0;
  // The address is captured by value because the parameter is gone once the maker returns. The
  // word is captured by reference, so these calls must run while this test's local is alive.
  const auto read = [&word](uint32_t address) {
    return [address, &word](ZelHandle h) { return ZelReadWord(h, address, &word); };
  };
  // A null destination is accepted at 0x3F02 and still makes the exchange, but at an ordinary
  // address such as 0x0000 it is refused before anything is sent.
  const auto readNull = [](uint32_t address) {
    return [address](ZelHandle h) { return ZelReadWord(h, address, nullptr); };
  };
  // The value written is 0, so the accepted write to 0x3F00 differs from the reset, which writes 1
  // there.
  const auto write = [](uint32_t address) {
    return [address](ZelHandle h) { return ZelWriteWord(h, address, 0); };
  };
  RunBoundCases(handle, Board(),
                {
                    {"read 0x0000", read(0x0000), true},
                    {"read 0x23FE", read(0x23FE), true},
                    {"read 0x2400", read(0x2400), false},
                    {"read odd 0x0001", read(0x0001), false},
                    {"read 0x3F00", read(0x3F00), false},
                    {"read 0x3F04", read(0x3F04), false},
                    {"read 0x3F02", read(0x3F02), true},
                    {"read 0x3F02 without destination", readNull(0x3F02), true},
                    {"read 0x0000 without destination", readNull(0x0000), false},
                    {"read 0x10000 (no wrap to 0)", read(0x10000), false},
                    {"read 0x13F02", read(0x13F02), false},
                    {"write 0x0000", write(0x0000), true},
                    {"write 0x23FE", write(0x23FE), true},
                    {"write 0x3F00", write(0x3F00), true},
                    {"write 0x3F02", write(0x3F02), false},
                    {"write 0x2400", write(0x2400), false},
                    {"write odd 0x0003", write(0x0003), false},
                    {"write 0x13F00", write(0x13F00), false},
                });
}

// A block must start on an even address, hold 1 to 384 words and end no later than 0x2400. Reads
// and writes go through the same table, so a limit changed in one function alone fails here.
TEST_F(MemoryAccess, BlockBounds) {
  const ZelHandle handle = OpenOne();
  // 384 words of two bytes, the largest block accepted. Larger counts in the table are passed with
  // this same buffer, so they must be refused before it is touched. Being static, it can be used
  // by the lambdas below without a capture.
  static std::array<uint8_t, 2 * 384> buffer{};
  using BlockCall = std::function<int32_t(ZelHandle, uint16_t, uint16_t)>;
  const std::pair<const char*, BlockCall> functions[] = {
      {"read", [](ZelHandle h, uint16_t address,
                  uint16_t count) { return ZelReadData(h, address, count, buffer.data()); }},
      {"write", [](ZelHandle h, uint16_t address,
                   uint16_t count) { return ZelWriteData(h, address, count, buffer.data()); }},
  };
  struct Bound {
    uint16_t address;
    uint16_t count;
    bool accepted;
  };
  // The end is the address plus twice the count: 0x2300 + 2 * 128 = 0x2400 passes, 129 words would
  // reach 0x2402. The 385 words from 0 would end at 0x0302, well inside memory, so only the count
  // limit refuses them. For 0xFFFE with one word the end is 0x10000, which would wrap to 0 in 16
  // bits and look valid.
  const Bound bounds[] = {
      {0x23FE, 1, true},    {0x23FE, 2, false},     {0x0000, 384, true},
      {0x0000, 385, false}, {0x0000, 0, false},     {0x2300, 128, true},  // ends exactly at 0x2400
      {0x2300, 129, false}, {0x0001, 1, false},     {0x2400, 1, false},
      {0xFFFE, 1, false},   {0x0000, 65535, false},
  };
  std::vector<BoundCase> cases;
  for (const auto& [name, call] : functions) {
    for (const Bound& b : bounds) {
      // The function and the bound are copied into the closure, since the rows run only after both
      // loops have ended. Two functions times eleven bounds, plus the two null-pointer rows below,
      // make 24 cases.
      cases.push_back(
          {std::string(name) + " " + std::to_string(b.address) + " count " + std::to_string(b.count),
           [call = call, b](ZelHandle h) { return call(h, b.address, b.count); }, b.accepted});
    }
  }
  cases.push_back(
      {"read without destination", [](ZelHandle h) { return ZelReadData(h, 0, 1, nullptr); }, false});
  cases.push_back(
      {"write without source", [](ZelHandle h) { return ZelWriteData(h, 0, 1, nullptr); }, false});
  RunBoundCases(handle, Board(), cases);
}

// Callers see plain uint16_t values, although the payload carries a word high byte first. A swap
// left out or done twice would give 0x3412 for 0x1234.
TEST_F(MemoryAccess, WordsTravelInHostOrder) {
  const ZelHandle handle = OpenOne({.identityWord = 0x5A01});
  Board().SetWord(0x0100, 0x1234);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0x0100, &word), 1);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(ZelReadWord(handle, 0x3F02, &word), 1);
  EXPECT_EQ(word, 0x5A01);
  EXPECT_EQ(ZelWriteWord(handle, 0x23FE, 0xBEEF), 1);
  EXPECT_EQ(Board().Word(0x23FE), 0xBEEF);
}

// ZelResetVLK must send the same payload as a plain write of 1 to 0x3F00: the address 3F 00, then
// the value 00 01. The board counts both as resets, hence a count of 2.
TEST_F(MemoryAccess, ResetSendsTheWriteOfOneToTheResetAddress) {
  const ZelHandle handle = OpenOne();
  Board().ClearRequests();
  EXPECT_EQ(ZelWriteWord(handle, 0x3F00, 1), 1);
  EXPECT_EQ(ZelResetVLK(handle), 1);
  EXPECT_EQ(ZelGetLastError(), ZEL_OK);
  const auto requests = Board().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].command, wire::WRITE_WORD);
  EXPECT_EQ(requests[1].payload, requests[0].payload);
  EXPECT_EQ(requests[1].payload, (std::vector<uint8_t>{0x3F, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Board().ResetCount(), 2u);
}

// An even address takes the low byte of its word and an odd one the high byte: with 0x12AB at
// 0x0004, address 4 gives 0xAB and address 5 gives 0x12. The request always carries the even
// address, so 0x3F03 is served by reading 0x3F02.
TEST_F(MemoryAccess, ByteReadsTakeTheHalfOfTheWord) {
  const ZelHandle handle = OpenOne({.identityWord = 0x5A01});
  Board().SetWord(0x0004, 0x12AB);
  struct Case {
    uint32_t address;
    uint8_t byte;
    uint16_t wordAddress;
  };
  for (const Case& c : {Case{0x0004, 0xAB, 0x0004}, Case{0x0005, 0x12, 0x0004}, Case{0x3F02, 0x01, 0x3F02},
                        Case{0x3F03, 0x5A, 0x3F02}}) {
    Board().ClearRequests();
    uint8_t byte = 0;
    EXPECT_EQ(ZelReadByte(handle, c.address, &byte), 1) << c.address;
    EXPECT_EQ(byte, c.byte) << c.address;
    const auto requests = Board().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].payload, (std::vector<uint8_t>{static_cast<uint8_t>(c.wordAddress >> 8),
                                                         static_cast<uint8_t>(c.wordAddress)}));
  }
  Board().ClearRequests();
  EXPECT_EQ(ZelReadByte(handle, 0x0004, nullptr), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  // Address 0x3F01 belongs to the word 0x3F00, which cannot be read. The marker 0x77 shows that a
  // refused call leaves the destination as it was.
  uint8_t byte = 0x77;
  EXPECT_EQ(ZelReadByte(handle, 0x3F01, &byte), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG);
  EXPECT_EQ(byte, 0x77);
  EXPECT_TRUE(Board().Requests().empty());
}

// The chip is written by whole words, so a byte write reads the word, replaces one half and writes
// it back. Starting from 0x1234, 0xAB at address 4 gives 0x12AB and at address 5 gives 0xAB34. The
// word is set again for each case so that the first merge does not feed the second.
TEST_F(MemoryAccess, ByteWritesMergeIntoTheWord) {
  const ZelHandle handle = OpenOne();
  struct Case {
    uint32_t address;
    uint16_t after;
  };
  for (const Case& c : {Case{0x0004, 0x12AB}, Case{0x0005, 0xAB34}}) {
    Board().SetWord(0x0004, 0x1234);
    Board().ClearRequests();
    EXPECT_EQ(ZelWriteByte(handle, c.address, 0xAB), 1) << c.address;
    EXPECT_EQ(Board().Word(0x0004), c.after) << c.address;
    EXPECT_EQ(Commands(Board()), (std::vector<uint8_t>{wire::READ_WORD, wire::WRITE_WORD}));
  }
}

TEST_F(MemoryAccess, ByteWritesOutsideMemoryFail) {
  const ZelHandle handle = OpenOne();
  // The word 0x3F00 can be written but not read, and a byte write begins with a read, so it is
  // refused there before anything is sent.
  for (uint32_t address : {0x3F00u, 0x3F01u, 0x2400u}) {
    Board().ClearRequests();
    EXPECT_EQ(ZelWriteByte(handle, address, 1), 0) << address;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG) << address;
    EXPECT_TRUE(Board().Requests().empty()) << address;
  }
  // Here it is the other way round: 0x3F02 can be read but not written, so one read reaches the
  // board before the write half is refused.
  for (uint32_t address : {0x3F02u, 0x3F03u}) {
    Board().ClearRequests();
    EXPECT_EQ(ZelWriteByte(handle, address, 1), 0) << address;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_INVALID_ARG) << address;
    EXPECT_EQ(Commands(Board()), std::vector<uint8_t>{wire::READ_WORD}) << "read, then refused";
  }
}

// The write half must depend on the read: merging into a word that never arrived would overwrite
// the other byte with a wrong value. The caller gets the read's own error code.
TEST_F(MemoryAccess, ByteWriteWhoseReadFailsWritesNothing) {
  const ZelHandle handle = OpenOne();
  Board().SetWord(0x0004, 0x1234);
  Board().ClearRequests();
  Board().Script({.kind = Kind::OtherSequence});
  EXPECT_EQ(ZelWriteByte(handle, 0x0004, 0xAB), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_SEQUENCE);
  EXPECT_EQ(Commands(Board()), std::vector<uint8_t>{wire::READ_WORD});
  EXPECT_EQ(Board().Word(0x0004), 0x1234);
}

TEST_F(MemoryAccess, BlocksTravelInMemoryOrder) {
  const ZelHandle handle = OpenOne({.patternMemory = true});
  // Pattern memory: every word holds its own address, low byte first in memory.
  std::array<uint8_t, 8> block{};
  EXPECT_EQ(ZelReadData(handle, 0x0100, 4, block.data()), 1);
  // The words 0x0100, 0x0102, 0x0104 and 0x0106 each appear low byte first, unlike single words in
  // a payload.
  EXPECT_EQ(block, (std::array<uint8_t, 8>{0x00, 0x01, 0x02, 0x01, 0x04, 0x01, 0x06, 0x01}));

  std::array<uint8_t, 768> source{};
  std::iota(source.begin(), source.end(), uint8_t{1});
  Board().ClearRequests();
  EXPECT_EQ(ZelWriteData(handle, 0x0000, 384, source.data()), 1);
  const auto requests = Board().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Four header bytes and 768 data bytes. The header holds the address 0x0000 and then 0x0300,
  // which is 768: the length travels in bytes although the caller gives 384 words.
  EXPECT_EQ(requests[0].payload.size(), 772u);
  EXPECT_EQ(std::vector<uint8_t>(requests[0].payload.begin(), requests[0].payload.begin() + 4),
            (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x00}));
  EXPECT_EQ(Board().Word(0x0000), 0x0201);
  EXPECT_EQ(Board().Word(0x02FE), 0x00FF);  // bytes 767 and 768 of the iota wrap to 0xFF, 0x00

  std::array<uint8_t, 768> back{};
  EXPECT_EQ(ZelReadData(handle, 0x0000, 384, back.data()), 1);
  EXPECT_EQ(back, source);
}

// The board may answer any length from 1 to 768 bytes; nothing lands past the caller's block.
TEST_F(MemoryAccess, ReadDataAnswerLengthsOtherThanAsked) {
  // A short answer still counts as success: 10 bytes fill 10 and leave the rest alone, and neither
  // the result nor the last error tells the caller so. A longer one is cut at the 16 bytes asked
  // for.
  const ZelHandle handle = OpenOne();
  struct Case {
    const char* what;
    size_t answered;  // data bytes in the answer to a request of 8 words (16 bytes)
    int32_t result;
    size_t filled;  // bytes of the destination written
  };
  const Case cases[] = {
      {"shorter", 10, 1, 10},
      {"as asked", 16, 1, 16},
      {"longer", 40, 1, 16},
      {"the longest an answer carries", 768, 1, 16},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> body{wire::kResultOk};
    for (size_t i = 0; i < c.answered; ++i) body.push_back(static_cast<uint8_t>(0x80 + i));
    Board().Script({.kind = Kind::None, .body = body});
    // The 32 bytes past the block catch an overrun. Data there would be 0x90 to 0xAF, never the
    // filler 0xEE, so a single stray byte shows.
    std::array<uint8_t, 16 + 32> destination;
    destination.fill(0xEE);
    EXPECT_EQ(ZelReadData(handle, 0x0000, 8, destination.data()), c.result) << c.what;
    EXPECT_EQ(ZelGetLastError(), ZEL_OK) << c.what;
    for (size_t i = 0; i < destination.size(); ++i) {
      const uint8_t expected = i < c.filled ? static_cast<uint8_t>(0x80 + i) : 0xEE;
      ASSERT_EQ(destination[i], expected) << c.what << ", byte " << i;
    }
  }
}

// Pattern memory holds values unlike the fillers 0xEE and 0x7777, so data copied before the answer
// was judged would be seen. The fault is scripted anew for each call because one script serves one
// request.
TEST_F(MemoryAccess, FailedReadsLeaveTheDestination) {
  const ZelHandle handle = OpenOne({.patternMemory = true});
  struct Case {
    const char* what;
    sim::Fault fault;
    uint32_t code;
  };
  const Case cases[] = {
      {"result code 0", {.kind = Kind::ResultCode, .resultCode = 0}, ZEL_ERR_COMM},
      {"another sequence number", {.kind = Kind::OtherSequence}, ZEL_ERR_SEQUENCE},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 8> block;
    block.fill(0xEE);
    Board().Script(c.fault);
    EXPECT_EQ(ZelReadData(handle, 0x0100, 4, block.data()), 0) << c.what;
    EXPECT_EQ(ZelGetLastError(), c.code) << c.what;
    EXPECT_EQ(block, (std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})) << c.what;

    uint16_t word = 0x7777;
    Board().Script(c.fault);
    EXPECT_EQ(ZelReadWord(handle, 0x0100, &word), 0) << c.what;
    EXPECT_EQ(ZelGetLastError(), c.code) << c.what;
    EXPECT_EQ(word, 0x7777) << c.what;
  }
}

// Every exchanging function judges its answer the same way.
TEST_F(MemoryAccess, WrongAnswersAreJudgedAlike) {
  const ZelHandle handle = OpenOne();
  uint16_t word = 0;
  std::array<uint8_t, 8> bytes{};
  // Each call is brought to 1 for success and 0 for failure; ZelGetFirmwareVersion reports failure
  // as -1 and needs the mapping.
  const std::pair<const char*, std::function<int32_t()>> calls[] = {
      {"ZelReadWord", [&] { return ZelReadWord(handle, 0, &word); }},
      {"ZelWriteWord", [&] { return ZelWriteWord(handle, 0, 1); }},
      {"ZelReadData", [&] { return ZelReadData(handle, 0, 4, bytes.data()); }},
      {"ZelWriteData", [&] { return ZelWriteData(handle, 0, 4, bytes.data()); }},
      {"ZelReadProtect", [&] { return ZelReadProtect(handle, 1, bytes.data()); }},
      {"ZelWriteProtect", [&] { return ZelWriteProtect(handle, 1, bytes.data()); }},
      {"ZelGetFirmwareVersion", [&] { return ZelGetFirmwareVersion(handle) == -1 ? 0 : 1; }},
  };
  const std::pair<const char*, sim::Fault> faults[] = {
      {"another sequence number", {.kind = Kind::OtherSequence}},
      // An answer of another command that is well formed for that command.
      {"another command",
       {.kind = Kind::OtherCommand, .command = wire::STOP_AUTO, .body = std::vector<uint8_t>{1}}},
      {"result code 3", {.kind = Kind::ResultCode, .resultCode = 3}},
  };
  for (const auto& [name, call] : calls) {
    for (const auto& [what, fault] : faults) {
      Board().Script(fault);
      EXPECT_EQ(call(), 0) << name << ", " << what;
      // Only a wrong sequence number has its own code; a wrong command and a refusing result code
      // both give ZEL_ERR_COMM.
      EXPECT_EQ(ZelGetLastError(), fault.kind == Kind::OtherSequence ? ZEL_ERR_SEQUENCE : ZEL_ERR_COMM)
          << name << ", " << what;
    }
    // A wrong answer, unlike a missing one, does not cost the link: the same call succeeds on the
    // same handle straight afterwards.
    EXPECT_EQ(call(), 1) << name << " works again";
  }
}

}  // namespace
}  // namespace zel::test
