/*
 * Writes the complete help to the given stream, from usage line to library error codes. Commands
 * and codes come from CommandTable and ErrorCodeTable at each call, so an entry added there
 * appears here without an edit. The option lines are fixed text, apart from the default interval.
 */
#include "help_text.h"

#include <cstring>
#include <iomanip>
#include <ostream>
#include <string>

#include "commands.h"
#include "error_text.h"

namespace zelctl {
namespace {
constexpr size_t kUsageColumn = 24;
}  // namespace

void PrintHelp(std::ostream& out) {
  out << "zelctl: talk to VLK boards through the zelport library.\n\n"
         "usage: zelctl [OPTIONS] COMMAND [ARGUMENTS]\n\n"
         "commands:\n";
  for (const CommandInfo& command : CommandTable()) {
    std::string usage = command.name;
    // The arguments text must not be null, since strlen reads it; an empty one adds no trailing
    // space.
    if (std::strlen(command.arguments) != 0) usage += std::string(" ") + command.arguments;
    // A long usage takes a line of its own so the summaries stay in one column.
    out << "  " << std::left << std::setw(kUsageColumn) << usage;
    // setw pads but never cuts, so a usage of 24 characters would touch its summary. From that
    // length on, a line break and 26 spaces (the indent of 2 plus the column) put the summary
    // under the others.
    if (usage.size() >= kUsageColumn) out << '\n' << std::string(kUsageColumn + 2, ' ');
    out << command.summary << '\n';
  }
  out << "\noptions (before or after the command):\n"
         "  --board N        use the board at index N (default 0)\n"
         "  --port PATH      use the one board at device PATH (e.g. a zelsim pseudo-terminal)\n"
         "  --sim            use an in-process virtual board with a patterned memory\n"
         "  --timeout MS     answer timeout in milliseconds (ZelSetTimeOutMs; default 1000)\n"
         "  --json           list and info print JSON\n"
         "  --interval N     auto-transfer interval for watch, 8 to 800 (default "
      << kDefaultInterval
      << ")\n"
         "  --duration S     watch stops by itself after S seconds\n"
         "  -h, --help       this text\n\n"
         "Numbers are decimal or hexadecimal with 0x. Addresses are byte addresses: memory\n"
         "0x0000-0x23FF (words at even addresses), chip reset 0x3F00, board identity 0x3F02.\n\n"
         "exit status: 0 success, 1 the board or a file failed, 2 bad command line.\n\n"
         "library error codes:\n";
  for (const ErrorCodeText& entry : ErrorCodeTable()) {
    // std::right replaces the std::left of the command loop, so one-digit codes line up with
    // two-digit ones.
    out << "  " << std::right << std::setw(2) << entry.code << "  " << entry.meaning << '\n';
  }
}

}  // namespace zelctl
