// Whether an output stream is a terminal, and the few ANSI sequences zelctl draws with.
#pragma once

#include <cstdio>

namespace zelctl {

bool IsTerminal(FILE* stream);

namespace ansi {
inline constexpr const char* kHome = "\x1b[H";           // cursor to the top left
inline constexpr const char* kClearScreen = "\x1b[2J";
inline constexpr const char* kClearToEnd = "\x1b[J";     // erase below the cursor
inline constexpr const char* kHighlight = "\x1b[1;7m";  // bold, reversed
inline constexpr const char* kDim = "\x1b[2m";
inline constexpr const char* kReset = "\x1b[0m";
inline constexpr const char* kHideCursor = "\x1b[?25l";
inline constexpr const char* kShowCursor = "\x1b[?25h";
}  // namespace ansi

}  // namespace zelctl
