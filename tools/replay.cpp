// SPDX-License-Identifier: MIT
// zelctl replay: a program run against a virtual board that replays a capture, and the verdict
// on whether the run followed it.
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform.h"

namespace zelctl {

// A program that could not be started, as a shell reports a command it cannot run.
constexpr int kExitCannotRun = 127;

int RunReplay(CommandContext& context) {
  const std::vector<std::string>& args = context.options.args;
  std::vector<std::string> notes;
  std::string error;
  std::unique_ptr<InProcessReplay> board = StartInProcessReplay(args[0], notes, error);
  if (!board) {
    context.report.Failure(error);
    return kExitFailure;
  }
  for (const std::string& note : notes) context.err() << "zelctl: " << note << '\n';
  // The program sees this board alone, as board 0.
  SetEnvironment("ZELPORT_SCAN", "0");
  SetEnvironment("ZELPORT_DEVICES", board->Location());
  const std::vector<std::string> command(args.begin() + 1, args.end());
  const int status = RunProgram(command, error);
  if (status < 0) {
    // Nothing ran, so there is no verdict on the capture to give.
    context.report.Failure("cannot run " + command[0] + ": " + error);
    return kExitCannotRun;
  }
  std::string account;
  const bool followed = board->Followed(account);
  PrintReplayVerdict(context.err(), context.options.json, followed, account, status);
  if (status != 0) return status;
  return followed ? kExitOk : kExitFailure;
}

}  // namespace zelctl
