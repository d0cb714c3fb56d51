// SPDX-License-Identifier: MIT
// The commands of zelctl. Each checks its whole input before it sends anything to the board,
// and reports failures through the context's Reporter.
#pragma once

#include <iosfwd>

#include "board_access.h"
#include "command_line.h"
#include "output.h"

namespace zelctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;        // a library call, a file, the output or the board failed
inline constexpr int kExitUsage = 2;          // the command line could not be understood or was refused
inline constexpr int kExitTimedOut = 3;       // wait: --duration passed before it happened
inline constexpr int kExitInterrupted = 130;  // wait: Ctrl-C, as a shell reports SIGINT

struct CommandContext {
  const Options& options;
  BoardPlace& place;
  std::ostream& out;
  Reporter& report;
  std::ostream& err() { return report.err(); }
  // A failure (of the command line or the command), reported as text or JSON as --json asks.
  FailureText Fail() { return FailureText(report); }
};

// Checks the argument count and runs the command; returns the process exit code.
int RunCommand(const CommandInfo& command, CommandContext& context);

// Opens the board, runs body(handle) for its exit code, then closes the board. A close that
// fails after a successful body turns the result into a failure.
template <typename Body>
int WithBoard(CommandContext& context, Body body) {
  OpenBoard board;
  if (!board.Open(context.options, context.place, context.report)) return kExitFailure;
  const int result = body(board.handle());
  if (!board.Close(context.report) && result == kExitOk) return kExitFailure;
  return result;
}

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
int RunWatch(CommandContext& context);   // watch.cpp
int RunWait(CommandContext& context);    // board_events.cpp
int RunEvents(CommandContext& context);  // board_events.cpp
int RunDemo(CommandContext& context);    // demo.cpp
int RunDoctor(CommandContext& context);  // doctor.cpp
int RunReplay(CommandContext& context);  // replay.cpp
int RunHelp(CommandContext& context);

}  // namespace zelctl
