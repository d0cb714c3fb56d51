// protect get [INDEX] and protect set INDEX HEX8: the board's 64 protect entries of 8 bytes.
#include <array>
#include <ostream>
#include <string>

#include "command_support.h"
#include "error_text.h"
#include "text_format.h"

namespace zelctl {
namespace {

// Reads protect entries to the output or writes one, with RunProtect choosing the direction from
// the first argument. Both paths finish checking argument counts and number formats before they
// call WithBoard, so malformed input ends with the usage status without a board call. Inside
// WithBoard, a library result other than 1 is reported and ends the command with the failure
// status.
constexpr uint16_t kProtectEntries = 64;

int ProtectGet(CommandContext& context) {
  const auto& args = context.options.args;
  uint16_t first = 0;
  uint16_t last = kProtectEntries - 1;
  // The word "get" counts as an argument, so one argument means the full table and two mean a
  // single index.
  if (args.size() == 2) {
    uint64_t index = 0;
    // The index is passed on as the library takes it, so that 64 and above meet its own check.
    if (!ArgumentNumber(context, 1, "index", UINT16_MAX, index)) return kExitUsage;
    first = last = static_cast<uint16_t>(index);
  } else if (args.size() > 2) {
    context.err << "zelctl: usage: zelctl protect get [INDEX]\n";
    return kExitUsage;
  }
  return WithBoard(context, [&](ZelHandle board) {
    // The counter is wider than last on purpose: for index 65535 a 16-bit counter would wrap to 0
    // and the loop would never end. A failure stops the loop, but entries already printed stay in
    // the output.
    for (uint32_t index = first; index <= last; ++index) {
      std::array<uint8_t, 8> entry{};
      if (ZelReadProtect(board, static_cast<uint16_t>(index), entry.data()) != 1) {
        PrintLibraryFailure(context.err, "ZelReadProtect(" + std::to_string(index) + ")");
        return kExitFailure;
      }
      // Aligned only in the full table; a single entry reads best without padding.
      context.out << "protect " << (first != last && index < 10 ? " " : "") << index << ": " << HexBytes(entry) << '\n';
    }
    return kExitOk;
  });
}

int ProtectSet(CommandContext& context) {
  const auto& args = context.options.args;
  if (args.size() != 3) {
    context.err << "zelctl: usage: zelctl protect set INDEX HEX8   (HEX8: 8 bytes as 16 hex digits)\n";
    return kExitUsage;
  }
  uint64_t index = 0;
  if (!ArgumentNumber(context, 1, "index", UINT16_MAX, index)) return kExitUsage;
  std::array<uint8_t, 8> entry{};
  // entry is filled only when the text holds exactly eight bytes, so a partly read value never
  // reaches ZelWriteProtect.
  if (!ParseHexBytes8(args[2], entry)) {
    context.err << "zelctl: \"" << args[2]
                << "\" is not 8 bytes in hex (16 hex digits, e.g. 0011223344556677 or 00:11:22:33:44:55:66:77)\n";
    return kExitUsage;
  }
  return WithBoard(context, [&](ZelHandle board) {
    if (ZelWriteProtect(board, static_cast<uint16_t>(index), entry.data()) != 1) {
      PrintLibraryFailure(context.err, "ZelWriteProtect(" + std::to_string(index) + ")");
      return kExitFailure;
    }
    context.out << "protect " << index << " set to " << HexBytes(entry) << '\n';
    return kExitOk;
  });
}

}  // namespace

int RunProtect(CommandContext& context) {
  // Relies on at least one argument being present, the minimum kCommands gives for protect.
  const std::string& action = context.options.args[0];
  if (action == "get") return ProtectGet(context);
  if (action == "set") return ProtectSet(context);
  context.err << "zelctl: protect takes get or set, not \"" << action << "\"\n";
  return kExitUsage;
}

}  // namespace zelctl
