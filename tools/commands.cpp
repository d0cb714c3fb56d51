// SPDX-License-Identifier: MIT
// list, info, read, write, read-byte, write-byte, dump, load, reset, protect and help: every
// command but watch and demo, each with the checks of its input in front of it.
#include "commands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "platform.h"

namespace zelctl {
namespace {

// --- the board's address map, as the library's checks apply it ---

constexpr uint32_t kResetAddress = 0x3F00;
constexpr uint32_t kIdentityAddress = 0x3F02;
constexpr uint16_t kProtectEntries = 64;

// The rules for an address past memory depend on both direction and size, so the four cases stay
// apart: 0x3F00 takes a word write but not a byte write, and 0x3F03 a byte read but not a word
// read.
enum class Access { kReadWord, kWriteWord, kReadByte, kWriteByte };

// Empty when `access` may use `address`; otherwise the rule it breaks, in words.
std::string AddressProblem(uint32_t address, Access access) {
  const std::string name = "address " + Hex(address, 4);
  const bool word = access == Access::kReadWord || access == Access::kWriteWord;
  // Registers past memory are accepted first, since the checks further down would refuse them. The
  // order also chooses the message: a word access at 0x3F01 is called odd, not outside the board.
  if (access == Access::kReadWord && address == kIdentityAddress) return {};
  if (access == Access::kReadByte && (address == kIdentityAddress || address == kIdentityAddress + 1))
    return {};
  if (access == Access::kWriteWord && address == kResetAddress) return {};
  if (word && address % 2 != 0) return name + " is odd: words start at even addresses";
  // Word addresses are even by now, so the highest one accepted is 0x23FE and its second byte is
  // 0x23FF, the last in memory: a word cannot straddle the end.
  if (address < kMemoryBytes) return {};
  if ((access == Access::kWriteWord || access == Access::kWriteByte) &&
      (address == kIdentityAddress || address == kIdentityAddress + 1)) {
    return name + " is the board identity, which is read-only";
  }
  if (access == Access::kWriteByte && (address == kResetAddress || address == kResetAddress + 1)) {
    return name + " is the chip reset, which takes whole words: use `zelctl reset` or `write 0x3F00 1`";
  }
  std::string text = name + " is outside the board: memory runs from 0x0000 to 0x23FF";
  switch (access) {
    case Access::kReadWord: return text + ", and 0x3F02 (board identity) can be read";
    case Access::kReadByte: return text + ", and 0x3F02-0x3F03 (board identity) can be read";
    case Access::kWriteWord: return text + ", and 1 written to 0x3F00 resets the chip";
    case Access::kWriteByte: return text;
  }
  return text;
}

// Reads argument `index` as a number from 0 to max; reports what was wrong when it is not one.
// `range` names the real limits, e.g. "from 0 to 63".
bool NumberArgument(CommandContext& context, size_t index, const char* what, uint64_t max,
                    const std::string& range, uint64_t& value) {
  // at() throws when the argument is missing, so the argument count has to be checked before this
  // is called.
  const std::string& text = context.options.args.at(index);
  // Parsed without a limit first, so that a well-formed number that is too large gets the range
  // message instead of being called no number: a word count of 5000 parses, then fails against
  // 4608.
  if (!ParseUnsigned(text, UINT64_MAX, value)) {
    context.Fail() << what << " \"" << text << "\" is not a number (decimal, or hex with 0x)";
    return false;
  }
  if (value <= max) return true;
  context.Fail() << what << " " << text << " is out of range: it runs " << range;
  return false;
}

// Parses an address and puts it through AddressProblem. The numeric limit is UINT32_MAX rather
// than the end of memory, so 0x3F00 can be accepted and 0x2400 gets the message for its kind of
// access. The address is also stored when that check fails, so callers use it only after true.
bool AddressArgument(CommandContext& context, size_t index, Access access, uint32_t& address) {
  uint64_t value = 0;
  if (!NumberArgument(context, index, "address", UINT32_MAX, "from 0x0000 to 0x23FF (memory)", value))
    return false;
  address = static_cast<uint32_t>(value);
  const std::string problem = AddressProblem(address, access);
  if (problem.empty()) return true;
  context.Fail() << problem;
  return false;
}

// Reads a protect entry index from 0 to 63, so narrowing it to 16 bits loses nothing; entry keeps
// its value on failure.
bool ProtectIndexArgument(CommandContext& context, size_t index, uint16_t& entry) {
  uint64_t value = 0;
  if (!NumberArgument(context, index, "protect index", kProtectEntries - 1, "from 0 to 63", value))
    return false;
  entry = static_cast<uint16_t>(value);
  return true;
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// --- list and info ---

// What list and info tell about one board.
struct BoardFacts {
  int32_t index = 0;
  std::optional<std::string> location;
  // -1 means not known. AskBoard treats a negative answer as a failure, so after it both numbers
  // are real only if failedCall is empty.
  int32_t boardId = -1;
  int32_t firmwareVersion = -1;
  std::string failedCall;  // empty when everything worked
  uint32_t errorCode = ZEL_OK;
};

// Fills in the id and firmware, stopping at the first call that fails. The error code is fetched
// straight after that call, before another library call is made. A firmware failure keeps the
// board id, though WriteBoardJson then writes only the error.
void AskBoard(ZelHandle board, BoardFacts& facts) {
  facts.boardId = ZelBoardID(board);
  if (facts.boardId < 0) {
    facts.failedCall = "ZelBoardID";
    facts.errorCode = ZelGetLastError();
    return;
  }
  facts.firmwareVersion = ZelGetFirmwareVersion(board);
  if (facts.firmwareVersion < 0) {
    facts.failedCall = "ZelGetFirmwareVersion";
    facts.errorCode = ZelGetLastError();
  }
}

// Writes one object without a trailing newline, so list can place it in an array and info inside a
// larger object. Readers can tell the two shapes apart by the "error" key; an unknown location is
// written as null, not left out.
void WriteBoardJson(std::ostream& out, const BoardFacts& facts) {
  out << "{\"index\": " << facts.index
      << ", \"location\": " << (facts.location ? JsonQuoted(*facts.location) : "null");
  if (facts.failedCall.empty()) {
    out << ", \"boardId\": " << facts.boardId << ", \"firmwareVersion\": " << facts.firmwareVersion
        << ", \"firmware\": " << JsonQuoted(FirmwareText(facts.firmwareVersion));
  } else {
    out << ", \"error\": {\"function\": " << JsonQuoted(facts.failedCall) << ", \"code\": " << facts.errorCode
        << ", \"name\": " << JsonQuoted(ErrorName(facts.errorCode)) << "}";
  }
  out << "}";
}

// With five or more boards ZelCountDevice gives no number; boards are then opened by index
// until one is missing, up to this bound.
constexpr int32_t kMaxListedBoards = 64;

}  // namespace

int RunList(CommandContext& context) {
  const int32_t count = ZelCountDevice();
  if (count < 0)
    context.err() << "zelctl: five or more boards are present; at most four can be open at once\n";
  std::vector<BoardFacts> boards;
  for (int32_t index = 0; index < (count < 0 ? kMaxListedBoards : count); ++index) {
    BoardFacts facts;
    facts.index = index;
    facts.location = context.place.LocationOf(index);
    const ZelHandle board = ZelOpenHandle(index);
    // A board that does not open still gets an entry with its error, so the boards after it are
    // listed too.
    if (board == ZEL_INVALID_HANDLE || board == nullptr) {
      facts.failedCall = "ZelOpenHandle";
      facts.errorCode = ZelGetLastError();
      // When the count is unknown, this error marks the end, and leaving before push_back keeps
      // the missing index out of the list. With a known count the same error is recorded as that
      // board's failure.
      if (count < 0 && facts.errorCode == ZEL_ERR_NO_BOARD) break;
    } else {
      AskBoard(board, facts);
      // Closed before the next index is opened, so the listing holds one handle at a time and can
      // go through more boards than may be open together.
      ZelCloseHandle(board);
    }
    boards.push_back(std::move(facts));
  }
  if (context.options.json) {
    context.out << "{\"library\": " << JsonQuoted(LibraryVersion()) << ", \"count\": " << boards.size()
                << ", \"boards\": [";
    for (size_t i = 0; i < boards.size(); ++i) {
      context.out << (i == 0 ? "\n  " : ",\n  ");
      WriteBoardJson(context.out, boards[i]);
    }
    // With no boards the bracket closes on the same line, giving "boards": [].
    context.out << (boards.empty() ? "]}\n" : "\n]}\n");
    return kExitOk;
  }
  if (boards.empty()) {
    context.out << "no boards found (plug one in, or try `zelctl --sim list` or zelsim with --port; "
                   "`zelctl doctor` says what keeps a board away)\n";
    return kExitOk;
  }
  context.out << Plural(boards.size(), "board", "boards") << "\nindex  id  firmware  location\n";
  for (const BoardFacts& facts : boards) {
    context.out << std::setw(5) << facts.index << "  ";
    if (facts.failedCall.empty()) {
      // setw lasts for one value, but left stays in force until right undoes it; without that, the
      // next row's index would line up on the wrong side.
      context.out << std::setw(2) << facts.boardId << "  " << std::left << std::setw(8)
                  << FirmwareText(facts.firmwareVersion) << std::right << "  " << facts.location.value_or("-")
                  << '\n';
    } else {
      // The literal is 14 characters wide, like the id (2), the firmware (8) and the two gaps
      // after them (2 each), so the locations stay in one column.
      context.out << " -  -         " << facts.location.value_or("-") << "  (" << facts.failedCall
                  << ": error " << facts.errorCode << ", " << ErrorMeaning(facts.errorCode) << ")\n";
    }
  }
  return kExitOk;
}

int RunInfo(CommandContext& context) {
  return WithBoard(context, [&](ZelHandle board) {
    BoardFacts facts;
    facts.index = context.options.board;
    facts.location = context.place.LocationOf(facts.index);
    AskBoard(board, facts);
    if (!facts.failedCall.empty()) {
      context.report.LibraryFailure(facts.failedCall, facts.errorCode, {});
      return kExitFailure;
    }
    const int timeoutMs = context.options.timeoutMs.value_or(kLibraryDefaultTimeoutMs);
    if (context.options.json) {
      context.out << "{\"library\": " << JsonQuoted(LibraryVersion()) << ", \"timeoutMs\": " << timeoutMs
                  << ", \"board\": ";
      WriteBoardJson(context.out, facts);
      context.out << "}\n";
      return kExitOk;
    }
    context.out << "library   " << LibraryVersion() << '\n'
                << "board     " << facts.index << '\n'
                << "location  " << facts.location.value_or("-") << '\n'
                << "board id  " << facts.boardId << '\n'
                << "firmware  " << FirmwareText(facts.firmwareVersion) << '\n'
                << "timeout   " << timeoutMs << " ms\n";
    return kExitOk;
  });
}

// --- words and bytes ---

namespace {

// {"address": A, "words": [...], "bytes": "hex"}: one shape for one word and for a block.
void WriteWordsJson(std::ostream& out, uint32_t address, std::span<const uint8_t> bytes) {
  out << "{\"address\": " << address << ", \"words\": [";
  // Each pair is joined low byte first: EF BE gives 0xEF | 0xBE << 8, or 48879 in decimal. Testing
  // i + 1 keeps an odd last byte from causing a read past the end.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out << (i == 0 ? "" : ", ") << (bytes[i] | bytes[i + 1] << 8);
  out << "], \"bytes\": \"" << HexBytes(bytes, '\0') << "\"}\n";
}

int ReadWords(CommandContext& context, uint32_t address) {
  uint64_t words = 0;
  if (!NumberArgument(context, 1, "word count", kMemoryBytes / 2, "from 1 to 4608 (the whole memory)",
                      words)) {
    return kExitUsage;
  }
  if (words == 0) {
    context.Fail() << "the word count must be at least 1";
    return kExitUsage;
  }
  // words is 64 bits wide and at most 4608, so the sum cannot wrap. Two words from 0x23FE would
  // end at 0x2402, past 0x2400, and are refused with a fit of 1.
  if (address == kIdentityAddress || address + words * 2 > kMemoryBytes) {
    // Zero for the identity address, which lies past memory and would make the unsigned
    // subtraction wrap.
    const uint64_t fit = address < kMemoryBytes ? (kMemoryBytes - address) / 2 : 0;
    context.Fail() << Plural(words, "word", "words") << " from " << Hex(address, 4)
                   << " run past the end of memory at 0x23FF (" << Plural(fit, "word fits", "words fit")
                   << ")";
    return kExitUsage;
  }
  return WithBoard(context, [&](ZelHandle board) {
    std::vector<uint8_t> bytes(words * 2);
    size_t done = 0;
    // Output starts only after the whole block has arrived, so a failure part way prints no
    // partial dump.
    if (!ReadBlock(board, address, bytes, context.report, done)) return kExitFailure;
    if (context.options.json) {
      WriteWordsJson(context.out, address, bytes);
    } else {
      WriteWordDump(context.out, address, bytes);
    }
    return kExitOk;
  });
}

}  // namespace

int RunRead(CommandContext& context) {
  uint32_t address = 0;
  if (!AddressArgument(context, 0, Access::kReadWord, address)) return kExitUsage;
  // An explicit count takes the block path even when it is 1, so "read 0 1" prints a dump rather
  // than the one-line form.
  if (context.options.args.size() == 2) return ReadWords(context, address);
  return WithBoard(context, [&](ZelHandle board) {
    uint16_t word = 0;
    if (ZelReadWord(board, address, &word) != 1) {
      context.report.LibraryFailure("ZelReadWord(" + Hex(address, 4) + ")");
      return kExitFailure;
    }
    if (context.options.json) {
      // Split low byte first, the order WriteWordsJson joins them in, so 0xBEEF comes out as 48879
      // again.
      const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
      WriteWordsJson(context.out, address, bytes);
    } else {
      context.out << Hex(address, 4) << ": " << Hex(word, 4) << '\n';
    }
    return kExitOk;
  });
}

int RunWrite(CommandContext& context) {
  uint32_t address = 0;
  if (!AddressArgument(context, 0, Access::kWriteWord, address)) return kExitUsage;
  std::vector<uint16_t> values;
  // Values are parsed before the board is opened, so one bad value at the end of a long list stops
  // the command with nothing sent.
  for (size_t i = 1; i < context.options.args.size(); ++i) {
    uint64_t value = 0;
    if (!NumberArgument(context, i, "value", UINT16_MAX, "from 0 to 0xFFFF", value)) return kExitUsage;
    values.push_back(static_cast<uint16_t>(value));
  }
  // Every word's address is checked before the first is sent, so a list that runs off the end
  // of memory writes nothing.
  for (size_t i = 1; i < values.size(); ++i) {
    // Word 0 passed AddressArgument already, so i starts at 1. The 64-bit sum keeps a high address
    // from wrapping to a low one that would pass. For "write 0x3F00 1 2", the second word falls on
    // 0x3F02 and is refused, so the reset address takes a single value.
    const uint64_t wordAddress = uint64_t{address} + 2 * i;
    const std::string problem = wordAddress > UINT32_MAX
                                    ? "beyond 0xFFFFFFFF"
                                    : AddressProblem(static_cast<uint32_t>(wordAddress), Access::kWriteWord);
    if (!problem.empty()) {
      context.Fail() << Plural(values.size(), "word", "words") << " from " << Hex(address, 4)
                     << " do not fit, so nothing was written. Word " << i + 1 << ": " << problem;
      return kExitUsage;
    }
  }
  // One ZelWriteWord per value: words are numbers, so no byte order has to be chosen for them,
  // and 0x3F00 (chip reset) stays writable, which the block functions do not reach.
  return WithBoard(context, [&](ZelHandle board) {
    for (size_t i = 0; i < values.size(); ++i) {
      const auto wordAddress = static_cast<uint32_t>(address + 2 * i);
      if (ZelWriteWord(board, wordAddress, values[i]) != 1) {
        // i counts the words that went through before this one failed. Failing at the third word
        // from 0x0100 gives i = 2 and wordAddress 0x0104, so the range reads 0x0100-0x0103.
        const std::string written = i == 0 ? "nothing was written"
                                           : Plural(i, "word was", "words were") + " written (" +
                                                 Hex(address, 4) + "-" + Hex(wordAddress - 1, 4) + ")";
        context.report.LibraryFailure("ZelWriteWord(" + Hex(wordAddress, 4) + ", " + Hex(values[i], 4) + ")",
                                      values.size() > 1 ? written : std::string());
        return kExitFailure;
      }
    }
    context.out << "wrote " << Plural(values.size(), "word", "words") << " at " << Hex(address, 4) << '\n';
    return kExitOk;
  });
}

int RunReadByte(CommandContext& context) {
  uint32_t address = 0;
  if (!AddressArgument(context, 0, Access::kReadByte, address)) return kExitUsage;
  return WithBoard(context, [&](ZelHandle board) {
    uint8_t byte = 0;
    if (ZelReadByte(board, address, &byte) != 1) {
      context.report.LibraryFailure("ZelReadByte(" + Hex(address, 4) + ")");
      return kExitFailure;
    }
    if (context.options.json) {
      // A uint8_t would be streamed as a character; widening it to unsigned prints the number.
      context.out << "{\"address\": " << address << ", \"byte\": " << unsigned{byte} << "}\n";
    } else {
      context.out << Hex(address, 4) << ": " << Hex(byte, 2) << '\n';
    }
    return kExitOk;
  });
}

int RunWriteByte(CommandContext& context) {
  uint32_t address = 0;
  uint64_t value = 0;
  if (!AddressArgument(context, 0, Access::kWriteByte, address)) return kExitUsage;
  if (!NumberArgument(context, 1, "value", UINT8_MAX, "from 0 to 255 (0xFF)", value)) return kExitUsage;
  return WithBoard(context, [&](ZelHandle board) {
    if (ZelWriteByte(board, address, static_cast<uint8_t>(value)) != 1) {
      context.report.LibraryFailure("ZelWriteByte(" + Hex(address, 4) + ", " +
                                    Hex(static_cast<uint32_t>(value), 2) + ")");
      return kExitFailure;
    }
    context.out << "wrote " << Hex(static_cast<uint32_t>(value), 2) << " at " << Hex(address, 4) << '\n';
    return kExitOk;
  });
}

int RunReset(CommandContext& context) {
  return WithBoard(context, [&](ZelHandle board) {
    if (ZelResetVLK(board) != 1) {
      context.report.LibraryFailure("ZelResetVLK");
      return kExitFailure;
    }
    context.out << "VLK chip reset\n";
    return kExitOk;
  });
}

// --- dump and load ---

int RunDump(CommandContext& context) {
  const std::string& path = context.options.args[0];
  const bool toStdout = path == "-";
  if (toStdout && IsTerminal(stdout)) {
    context.Fail() << "dump - writes 9216 binary bytes, which a terminal cannot show: redirect it "
                      "(zelctl dump - > memory.bin, or | xxd), or use `zelctl read 0 4608`";
    return kExitUsage;
  }
  return WithBoard(context, [&](ZelHandle board) {
    std::vector<uint8_t> memory(kMemoryBytes);
    size_t done = 0;
    if (!ReadBlock(board, 0, memory, context.report, done)) return kExitFailure;
    // No summary line follows on this path, because it would land in the same stream as the dump
    // and make it longer than the 9216 bytes load requires.
    if (toStdout) {
      // A failed write to standard output is found by main's final flush.
      context.out.write(reinterpret_cast<const char*>(memory.data()),
                        static_cast<std::streamsize>(memory.size()));
      return kExitOk;
    }
    // Opened only after the board has been read: trunc empties an existing file, so a failed read
    // leaves an earlier dump as it was.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    file.close();
    // Open, write and close each leave the stream failed on error, so one test after close covers
    // all three, including bytes still buffered until then.
    if (!file) {
      context.report.Failure("cannot write " + path + ": " + std::strerror(errno));
      return kExitFailure;
    }
    context.out << "dumped " << memory.size() << " bytes (0x0000-0x23FF) to " << path << '\n';
    return kExitOk;
  });
}

int RunLoad(CommandContext& context) {
  const std::string& path = context.options.args[0];
  const bool fromStdin = path == "-";
  // The whole input is read and checked before the board is opened, so a wrong file sends
  // nothing. One byte more than the memory is enough to tell a too-long input.
  std::vector<uint8_t> memory(kMemoryBytes + 1);
  std::ifstream file;
  std::istream* in = &std::cin;
  if (!fromStdin) {
    file.open(path, std::ios::binary);
    if (!file) {
      context.report.Failure("cannot open " + path + ": " + std::strerror(errno));
      return kExitFailure;
    }
    in = &file;
  }
  in->read(reinterpret_cast<char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
  memory.resize(static_cast<size_t>(in->gcount()));
  const std::string name = fromStdin ? std::string("standard input") : path;
  // A correct input is one byte short of the request, so the end-of-file and fail bits are normal
  // here. Only bad() is taken as a read error; the length check below judges the rest.
  if (in->bad()) {
    context.report.Failure("cannot read " + name);
    return kExitFailure;
  }
  // Reading stops at 9217 bytes, so the true size of a longer input is unknown and the message
  // says only "more".
  if (memory.size() != kMemoryBytes) {
    context.report.Failure(
        name + " must hold exactly 9216 bytes (a dump), it holds " +
        (memory.size() > kMemoryBytes ? std::string("more") : std::to_string(memory.size())));
    return kExitFailure;
  }
  return WithBoard(context, [&](ZelHandle board) {
    size_t done = 0;
    if (!WriteBlock(board, 0, memory, context.report, done)) {
      // done holds the bytes written before the failure: 768 gives 0x0000-0x02FF. Zero has its own
      // wording, since done - 1 would wrap.
      context.Fail() << (done == 0 ? std::string("nothing was written")
                                   : std::to_string(done) + " of 9216 bytes were written (0x0000-" +
                                         Hex(static_cast<uint32_t>(done - 1), 4) +
                                         "); the rest holds what it held");
      return kExitFailure;
    }
    context.out << "loaded " << memory.size() << " bytes (0x0000-0x23FF) from " << name << '\n';
    return kExitOk;
  });
}

// --- protect ---

namespace {

int ProtectGet(CommandContext& context) {
  const auto& args = context.options.args;
  uint16_t first = 0;
  uint16_t last = kProtectEntries - 1;
  // The word get is args[0], so an index makes the size 2. The limits in the command table cover
  // get and set together, which is why each checks its own count.
  if (args.size() > 2) {
    context.Fail() << "usage: zelctl protect get [INDEX]";
    return kExitUsage;
  }
  if (args.size() == 2) {
    if (!ProtectIndexArgument(context, 1, first)) return kExitUsage;
    last = first;
  }
  return WithBoard(context, [&](ZelHandle board) {
    // Entries are collected before printing, so a read that fails part way leaves no half-finished
    // table or JSON in the output.
    std::vector<std::array<uint8_t, 8>> entries;
    for (uint32_t index = first; index <= last; ++index) {
      std::array<uint8_t, 8> entry{};
      if (ZelReadProtect(board, static_cast<uint16_t>(index), entry.data()) != 1) {
        context.report.LibraryFailure("ZelReadProtect(" + std::to_string(index) + ")");
        return kExitFailure;
      }
      entries.push_back(entry);
    }
    if (context.options.json) {
      context.out << "{\"entries\": [";
      for (size_t i = 0; i < entries.size(); ++i) {
        context.out << (i == 0 ? "" : ", ") << "{\"index\": " << first + i << ", \"bytes\": \""
                    << HexBytes(entries[i], '\0') << "\"}";
      }
      context.out << "]}\n";
      return kExitOk;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const size_t index = first + i;
      // Aligned only in the full table; a single entry reads best without padding.
      context.out << "protect " << (first != last && index < 10 ? " " : "") << index << ": "
                  << HexBytes(entries[i]) << '\n';
    }
    return kExitOk;
  });
}

int ProtectSet(CommandContext& context) {
  const auto& args = context.options.args;
  // Exactly three: set, INDEX and HEX8. Both operands are then parsed before the board is opened,
  // so a mistyped entry changes nothing.
  if (args.size() != 3) {
    context.Fail() << "usage: zelctl protect set INDEX HEX8   (HEX8: 8 bytes as 16 hex digits)";
    return kExitUsage;
  }
  uint16_t index = 0;
  if (!ProtectIndexArgument(context, 1, index)) return kExitUsage;
  std::array<uint8_t, 8> entry{};
  if (!ParseHexBytes8(args[2], entry)) {
    context.Fail()
        << "\"" << args[2]
        << "\" is not 8 bytes in hex (16 hex digits, e.g. 0011223344556677 or 00:11:22:33:44:55:66:77)";
    return kExitUsage;
  }
  return WithBoard(context, [&](ZelHandle board) {
    if (ZelWriteProtect(board, index, entry.data()) != 1) {
      context.report.LibraryFailure("ZelWriteProtect(" + std::to_string(index) + ")");
      return kExitFailure;
    }
    context.out << "protect " << index << " set to " << HexBytes(entry) << '\n';
    return kExitOk;
  });
}

}  // namespace

int RunProtect(CommandContext& context) {
  const std::string& action = context.options.args[0];
  if (action == "get") return ProtectGet(context);
  if (action == "set") return ProtectSet(context);
  context.Fail() << "protect takes get or set, not \"" << action << "\"";
  return kExitUsage;
}

// --- help and dispatch ---

int RunHelp(CommandContext& context) {
  if (context.options.args.empty()) {
    PrintHelp(context.out);
    return kExitOk;
  }
  const CommandInfo* command = FindCommand(context.options.args[0]);
  if (command == nullptr) {
    context.Fail() << "no command \"" << context.options.args[0] << "\" (zelctl help lists them)";
    return kExitUsage;
  }
  PrintCommandHelp(context.out, *command);
  return kExitOk;
}

int RunCommand(const CommandInfo& command, CommandContext& context) {
  const size_t count = context.options.args.size();
  // Both limits are inclusive. The commands count on this check when they index their required
  // arguments, so they should be started through here.
  if (count < command.minArgs || count > command.maxArgs) {
    context.Fail() << "usage: " << UsageLine(command) << "\n(zelctl help " << command.name << " tells more)";
    return kExitUsage;
  }
  return command.run(context);
}

}  // namespace zelctl
