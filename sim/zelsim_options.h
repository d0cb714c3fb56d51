// SPDX-License-Identifier: MIT
// The command line of zelsim, the virtual board as a program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "virtual_board.h"

namespace zel::sim {

// zelsim --replay's exit status when the run did not follow the capture (1: it could not start,
// 2: a bad command line).
inline constexpr int kExitLeftCapture = 3;

struct ZelsimSettings {
  // The same memory as zelctl --sim: every word holds its own address (--zero-memory: zeros).
  BoardOptions board{.patternMemory = true};
  bool showHelp = false;
  std::string controlPath;              // --control: FIFO of line commands (control_channel.h); empty: none
  std::string linkPath;                 // --link: a symbolic link kept pointing at the current slave path
  BoardFace face = DefaultBoardFace();  // --listen: a TCP port instead of a pseudo-terminal
  // --control-port: line commands over TCP (control_port.h), HOST:PORT; loopback by default.
  std::optional<std::pair<std::string, uint16_t>> controlPort;
  // --replay CAPTURE: answer as the board in the capture did; --interface, --strict and --speed
  // shape the replay (sim/replay/replay_answers.h).
  std::string replayPath;
  std::optional<uint32_t> replayInterface;
  bool replayStrict = false;
  double replaySpeed = 1.0;
};

// "[HOST:]PORT" as --listen and --control-port take it: HOST a name, an IPv4 address or an IPv6
// address in brackets, 127.0.0.1 when left out; PORT 0 to 65535 (0: any free port). False on
// anything else.
bool ParseListenAddress(std::string_view text, std::string& host, uint16_t& port);

// Reads the options after the program name. False, with the reason in `error`, on a bad option.
bool ParseZelsimArguments(int argc, const char* const* argv, ZelsimSettings& settings, std::string& error);

// zelsim's options, written once: the parser and --help read this table, and the manual page is
// checked against --help (tests/docs).
struct ZelsimOption {
  const char* name;   // "--listen"
  const char* value;  // "[HOST:]PORT" for an option that takes a value, "" for a flag
  const char* help;   // further lines start with '\n'
};
const ZelsimOption* FindZelsimOption(std::string_view name);

// The text that --help prints.
std::string ZelsimUsage();

}  // namespace zel::sim
