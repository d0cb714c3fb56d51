/*
 * Holds the fixed table of commands and the two steps that use it: a name is looked up to find its
 * entry, then the entry's argument limits are checked and its function is called. FindCommand
 * hands out pointers into the table, which is constant and lasts for the whole program, so callers
 * may keep them.
 */
#include <array>
#include <cstdint>
#include <ostream>

#include "commands.h"
#include "exit_codes.h"

namespace zelctl {
namespace {

// The two numbers in an entry are its smallest and largest argument count; SIZE_MAX leaves write
// without a practical upper limit.
constexpr std::array<CommandInfo, 12> kCommands{{
    {"list", "", "every board: index, board id, firmware version, device path", 0, 0, RunList},
    {"info", "", "library version and the chosen board's id, firmware and path", 0, 0, RunInfo},
    {"read", "ADDR [WORDS]", "read one word, or WORDS words as a hex dump", 1, 2, RunRead},
    {"write", "ADDR VALUE...", "write words at ADDR, ADDR+2, ... (0x3F00 resets)", 2, SIZE_MAX, RunWrite},
    {"read-byte", "ADDR", "read one byte", 1, 1, RunReadByte},
    {"write-byte", "ADDR VALUE", "write one byte (read-modify-write of its word)", 2, 2, RunWriteByte},
    {"dump", "FILE", "save the whole 9216-byte memory to FILE (- for standard output)", 1, 1, RunDump},
    {"load", "FILE", "write a 9216-byte FILE to the whole memory", 1, 1, RunLoad},
    {"reset", "", "reset the VLK chip", 0, 0, RunReset},
    {"protect", "get [INDEX] | set INDEX HEX8", "read one or all 64 protect entries, or write one", 1, 3,
     RunProtect},
    {"watch", "", "start auto transfer and show the latest snapshot live (Ctrl-C stops)", 0, 0, RunWatch},
    {"demo", "", "a short tour of the library on a virtual board (implies --sim)", 0, 0, RunDemo},
}};

}  // namespace

std::span<const CommandInfo> CommandTable() { return kCommands; }

const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

int RunCommand(const CommandInfo& command, CommandContext& context) {
  const size_t count = context.options.args.size();
  // Both limits are inclusive: read, with 1 and 2, is refused with no argument or three, before
  // its function runs.
  if (count < command.minArgs || count > command.maxArgs) {
    context.err << "zelctl: usage: zelctl " << command.name;
    if (*command.arguments != '\0') context.err << ' ' << command.arguments;
    context.err << "\n";
    return kExitUsage;
  }
  return command.run(context);
}

}  // namespace zelctl
