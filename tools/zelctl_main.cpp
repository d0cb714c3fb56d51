// zelctl: the command-line face of zelport. The command line (command_line.cpp), where the
// boards are (board_access.cpp) and the commands (commands.cpp, watch.cpp, demo.cpp) live in
// their own files; main only wires them together and checks that the output got out.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "platform.h"

namespace {

int Run(int argc, char** argv) {
  using namespace zelctl;
  Options options;
  std::string error;
  if (!ParseCommandLine(argc, argv, options, error)) {
    std::cerr << "zelctl: " << error << "\n(zelctl --help lists commands and options)\n";
    return kExitUsage;
  }
  if (options.version) {
    PrintVersion(std::cout);
    return kExitOk;
  }
  if (options.help && !options.command.empty() && FindCommand(options.command) != nullptr) {
    PrintCommandHelp(std::cout, *FindCommand(options.command));
    return kExitOk;
  }
  if (options.help || options.command.empty()) {
    PrintHelp(options.help ? std::cout : std::cerr);
    return options.help ? kExitOk : kExitUsage;
  }
  const CommandInfo* command = FindCommand(options.command);
  if (command == nullptr) {
    std::cerr << "zelctl: unknown command \"" << options.command << "\"\n(zelctl help lists commands)\n";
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
  if (options.command == "replay" && (options.sim || !options.port.empty())) {
    std::cerr << "zelctl: replay serves its own board; leave out --port and --sim\n";
    return kExitUsage;
  }
  Reporter report(std::cerr, options.json);
  BoardPlace place;
  // replay points the command it runs at its own board.
  if (options.command != "help" && options.command != "replay" && !place.Prepare(options, report)) {
    return kExitFailure;
  }
  CommandContext context{options, place, std::cout, report};
  return RunCommand(*command, context);
}

}  // namespace

int main(int argc, char** argv) {
  zelctl::UseBinaryStdio();
  errno = 0;
  int result = Run(argc, argv);
  // Output that never got out (a full disk, a closed pipe) is a failure, not a success.
  std::cout.flush();
  if (!std::cout) {
    const int error = errno;
    std::cerr << "zelctl: cannot write standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : "") << '\n';
    if (result == zelctl::kExitOk || result == zelctl::kExitFailure) result = zelctl::kExitFailure;
  }
  return result;
}
