// Helpers every board command uses: reading a numeric argument, and running with the board open.
#pragma once

#include <cstdint>
#include <ostream>

#include "commands.h"
#include "exit_codes.h"
#include "numbers.h"
#include "open_board.h"

namespace zelctl {

// Parses argument `index` as a number from 0 to max; prints what was wrong when it is not one.
inline bool ArgumentNumber(CommandContext& context, size_t index, const char* what, uint64_t max,
                           uint64_t& value) {
  const std::string& text = context.options.args.at(index);
  if (ParseUnsigned(text, max, value)) return true;
  context.err << "zelctl: " << what << " \"" << text << "\" is not a number from 0 to " << max
              << " (decimal or 0x hex)\n";
  return false;
}

// Opens the board, runs body(handle) for its exit code, then closes the board. A close that
// fails after a successful body turns the result into a failure.
template <typename Body>
int WithBoard(CommandContext& context, Body body) {
  OpenBoard board;
  if (!board.Open(context.options, context.err)) return kExitFailure;
  const int result = body(board.handle());
  if (!board.Close(context.err) && result == kExitOk) return kExitFailure;
  return result;
}

}  // namespace zelctl
