// The command line of zelsim, the virtual board as a program.
#pragma once

#include <string>

#include "virtual_board.h"

namespace zel::sim {

struct ZelsimSettings {
  // The same memory as zelctl --sim: every word holds its own address (--zero-memory: zeros).
  BoardOptions board{.patternMemory = true};
  bool showHelp = false;
  std::string controlPath;  // --control: FIFO of line commands (control_channel.h); empty: none
  std::string linkPath;     // --link: a symbolic link kept pointing at the current slave path
};

// Reads the options after the program name. False, with the reason in `error`, on a bad option.
bool ParseZelsimArguments(int argc, const char* const* argv, ZelsimSettings& settings, std::string& error);

// The text that --help prints.
std::string ZelsimUsage();

}  // namespace zel::sim
