// zelctl: the command-line face of zelport. Parsing, the board environment and the commands
// live in their own files; main only wires them together.
#include <iostream>

#include "board_environment.h"
#include "commands.h"
#include "exit_codes.h"
#include "help_text.h"
#include "options.h"

int main(int argc, char** argv) {
  using namespace zelctl;
  Options options;
  std::string error;
  if (!ParseCommandLine(argc, argv, options, error)) {
    std::cerr << "zelctl: " << error << "\n(zelctl --help lists commands and options)\n";
    return kExitUsage;
  }
  if (options.help || options.command.empty()) {
    PrintHelp(options.help ? std::cout : std::cerr);
    return options.help ? kExitOk : kExitUsage;
  }
  const CommandInfo* command = FindCommand(options.command);
  if (command == nullptr) {
    std::cerr << "zelctl: unknown command \"" << options.command << "\"\n(zelctl --help lists commands)\n";
    return kExitUsage;
  }
  if (options.command == "demo") {
    // The demo writes memory and protect entries, so it never runs on a real board.
    if (!options.port.empty()) {
      std::cerr << "zelctl: demo runs on its own virtual board; leave out --port\n";
      return kExitUsage;
    }
    options.sim = true;
    options.board = 0;
  }
  BoardEnvironment environment;
  if (!environment.Prepare(options, std::cerr)) return kExitFailure;
  CommandContext context{options, environment, std::cout, std::cerr};
  return RunCommand(*command, context);
}
