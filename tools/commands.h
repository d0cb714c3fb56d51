// The commands of zelctl: what each needs, and the table that the dispatcher and --help share.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string_view>

#include "options.h"

namespace zelctl {

class BoardEnvironment;

struct CommandContext {
  const Options& options;
  BoardEnvironment& environment;
  std::ostream& out;
  std::ostream& err;
};

using CommandFunction = int (*)(CommandContext&);

struct CommandInfo {
  const char* name;
  const char* arguments;  // for the usage line, e.g. "ADDR [WORDS]"
  const char* summary;
  size_t minArgs;
  size_t maxArgs;  // SIZE_MAX: any number
  CommandFunction run;
};

std::span<const CommandInfo> CommandTable();
const CommandInfo* FindCommand(std::string_view name);

// Checks the argument count and runs the command; returns the process exit code.
int RunCommand(const CommandInfo& command, CommandContext& context);

int RunList(CommandContext& context);
int RunInfo(CommandContext& context);
int RunRead(CommandContext& context);
int RunWrite(CommandContext& context);
int RunReadByte(CommandContext& context);
int RunWriteByte(CommandContext& context);
int RunDump(CommandContext& context);
int RunLoad(CommandContext& context);
int RunReset(CommandContext& context);
int RunProtect(CommandContext& context);
int RunWatch(CommandContext& context);
int RunDemo(CommandContext& context);

}  // namespace zelctl
