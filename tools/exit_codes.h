// Process exit codes of zelctl, so scripts can tell a refused command line from a failed board.
#pragma once

namespace zelctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a library call, a file or the board failed
inline constexpr int kExitUsage = 2;    // the command line could not be understood

}  // namespace zelctl
