// SPDX-License-Identifier: MIT
// zelctl: the command-line face of zelport. The command line (command_line.cpp), where the
// boards are (board_access.cpp) and the commands (commands.cpp, watch.cpp, demo.cpp) live in
// their own files; main only wires them together and checks that the output got out.
#include <cerrno>
#include <cstring>
#include <string_view>
#include <iostream>

#include "commands.h"
#include "platform.h"

namespace {

// --json asks for JSON failures even when the rest of the command line cannot be understood.
bool JsonAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view token = argv[i];
    if (token == "--") return false;
    if (token == "--json") return true;
  }
  return false;
}

int Run(int argc, char** argv) {
  using namespace zelctl;
  Options options;
  std::string error;
  if (!ParseCommandLine(argc, argv, options, error)) {
    Reporter(std::cerr, JsonAsked(argc, argv))
        .Failure(error + "\n(zelctl --help lists commands and options)");
    return kExitUsage;
  }
  Reporter report(std::cerr, options.json);
  if (options.version) {
    PrintVersion(std::cout);
    return kExitOk;
  }
  if (options.help && !options.command.empty() && FindCommand(options.command) != nullptr) {
    PrintCommandHelp(std::cout, *FindCommand(options.command));
    return kExitOk;
  }
  if (options.help) {
    PrintHelp(std::cout);
    return kExitOk;
  }
  if (options.command.empty()) {
    if (options.json) {
      report.Failure("no command given\n(zelctl --help lists commands and options)");
    } else {
      PrintHelp(std::cerr);
    }
    return kExitUsage;
  }
  const CommandInfo* command = FindCommand(options.command);
  if (command == nullptr) {
    report.Failure("unknown command \"" + options.command + "\"\n(zelctl help lists commands)");
    return kExitUsage;
  }
  if (options.command == "demo") {
    // The demo writes memory and protect entries, so it never runs on a real board.
    if (!options.port.empty()) {
      report.Failure("demo runs on its own virtual board; leave out --port");
      return kExitUsage;
    }
    options.sim = true;
    options.board = 0;
  }
  if (options.command == "replay" && (options.sim || !options.port.empty())) {
    report.Failure("replay serves its own board; leave out --port and --sim");
    return kExitUsage;
  }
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
  zelctl::SurviveClosedOutput();
  errno = 0;
  int result = Run(argc, argv);
  std::cout.flush();
  // A reader that stopped reading (`| head`) ends zelctl quietly, with the command's own status,
  // as it ends any Unix tool. Output that never got out otherwise (a full disk) is a failure.
  if (!std::cout && zelctl::StdoutReaderGone()) return result;
  if (!std::cout) {
    const int error = errno;
    std::cerr << "zelctl: cannot write standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : "") << '\n';
    if (result == zelctl::kExitOk || result == zelctl::kExitFailure) result = zelctl::kExitFailure;
  }
  return result;
}
