// read, write, read-byte, write-byte and reset: single words and bytes, and hex-dumped blocks.
#include <ostream>
#include <string>
#include <vector>

#include "block_transfer.h"
#include "command_support.h"
#include "error_text.h"
#include "hexdump.h"
#include "text_format.h"

namespace zelctl {
namespace {

// Word and byte functions take 32-bit addresses and judge them themselves, so any 32-bit
// address is passed on and a wrong one comes back as the library's own error.
constexpr uint64_t kMaxAddress = UINT32_MAX;

int ReadWords(CommandContext& context, uint32_t address, uint64_t words) {
  if (address + words * 2 > 0x10000) {
    context.err << "zelctl: " << words << " words from " << Hex(address, 4)
                << " run past the board's address space\n";
    return kExitUsage;
  }
  return WithBoard(context, [&](ZelHandle board) {
    std::vector<uint8_t> bytes(words * 2);
    if (!ReadBlock(board, address, bytes, context.err)) return kExitFailure;
    WriteHexDump(context.out, address, bytes);
    return kExitOk;
  });
}

}  // namespace

int RunRead(CommandContext& context) {
  uint64_t address = 0;
  if (!ArgumentNumber(context, 0, "address", kMaxAddress, address)) return kExitUsage;
  if (context.options.args.size() == 2) {
    uint64_t words = 0;
    // More words than the memory holds can never succeed; the count is checked here so a typo
    // does not allocate a huge buffer.
    if (!ArgumentNumber(context, 1, "word count", kMemoryBytes / 2, words)) return kExitUsage;
    if (words == 0) {
      context.err << "zelctl: the word count must be at least 1\n";
      return kExitUsage;
    }
    return ReadWords(context, static_cast<uint32_t>(address), words);
  }
  return WithBoard(context, [&](ZelHandle board) {
    uint16_t word = 0;
    if (ZelReadWord(board, static_cast<uint32_t>(address), &word) != 1) {
      PrintLibraryFailure(context.err, "ZelReadWord(" + Hex(static_cast<uint32_t>(address), 4) + ")");
      return kExitFailure;
    }
    context.out << Hex(static_cast<uint32_t>(address), 4) << ": " << Hex(word, 4) << '\n';
    return kExitOk;
  });
}

int RunWrite(CommandContext& context) {
  uint64_t address = 0;
  if (!ArgumentNumber(context, 0, "address", kMaxAddress, address)) return kExitUsage;
  std::vector<uint16_t> values;
  for (size_t i = 1; i < context.options.args.size(); ++i) {
    uint64_t value = 0;
    if (!ArgumentNumber(context, i, "value", UINT16_MAX, value)) return kExitUsage;
    values.push_back(static_cast<uint16_t>(value));
  }
  if (address + 2 * (values.size() - 1) > kMaxAddress) {
    context.err << "zelctl: " << values.size() << " words from " << Hex(static_cast<uint32_t>(address), 4)
                << " run past the largest address\n";
    return kExitUsage;
  }
  // One ZelWriteWord per value: words are numbers, so no byte order has to be chosen for them,
  // and 0x3F00 (chip reset) stays writable, which the block functions do not reach.
  return WithBoard(context, [&](ZelHandle board) {
    for (size_t i = 0; i < values.size(); ++i) {
      const auto wordAddress = static_cast<uint32_t>(address + 2 * i);
      if (ZelWriteWord(board, wordAddress, values[i]) != 1) {
        PrintLibraryFailure(context.err, "ZelWriteWord(" + Hex(wordAddress, 4) + ", " + Hex(values[i], 4) + ")");
        return kExitFailure;
      }
    }
    context.out << "wrote " << values.size() << (values.size() == 1 ? " word" : " words") << " at "
                << Hex(static_cast<uint32_t>(address), 4) << '\n';
    return kExitOk;
  });
}

int RunReadByte(CommandContext& context) {
  uint64_t address = 0;
  if (!ArgumentNumber(context, 0, "address", kMaxAddress, address)) return kExitUsage;
  return WithBoard(context, [&](ZelHandle board) {
    uint8_t byte = 0;
    if (ZelReadByte(board, static_cast<uint32_t>(address), &byte) != 1) {
      PrintLibraryFailure(context.err, "ZelReadByte(" + Hex(static_cast<uint32_t>(address), 4) + ")");
      return kExitFailure;
    }
    context.out << Hex(static_cast<uint32_t>(address), 4) << ": " << Hex(byte, 2) << '\n';
    return kExitOk;
  });
}

int RunWriteByte(CommandContext& context) {
  uint64_t address = 0;
  uint64_t value = 0;
  if (!ArgumentNumber(context, 0, "address", kMaxAddress, address)) return kExitUsage;
  if (!ArgumentNumber(context, 1, "value", UINT8_MAX, value)) return kExitUsage;
  return WithBoard(context, [&](ZelHandle board) {
    if (ZelWriteByte(board, static_cast<uint32_t>(address), static_cast<uint8_t>(value)) != 1) {
      PrintLibraryFailure(context.err, "ZelWriteByte(" + Hex(static_cast<uint32_t>(address), 4) + ", " +
                                           Hex(static_cast<uint32_t>(value), 2) + ")");
      return kExitFailure;
    }
    context.out << "wrote " << Hex(static_cast<uint32_t>(value), 2) << " at "
                << Hex(static_cast<uint32_t>(address), 4) << '\n';
    return kExitOk;
  });
}

int RunReset(CommandContext& context) {
  return WithBoard(context, [&](ZelHandle board) {
    if (ZelResetVLK(board) != 1) {
      PrintLibraryFailure(context.err, "ZelResetVLK");
      return kExitFailure;
    }
    context.out << "VLK chip reset\n";
    return kExitOk;
  });
}

}  // namespace zelctl
