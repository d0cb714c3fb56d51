// The command line of zelctl: global options, the command name and its own arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelctl {

// The auto-transfer interval that watch and demo start with when --interval is not given. The
// unit is the board's own; the library passes the number through unchanged.
inline constexpr uint16_t kDefaultInterval = 100;
// The answer timeout a newly opened board starts with. --timeout replaces it once the board is
// open, so the firmware query inside ZelOpenHandle always waits this long.
inline constexpr int kLibraryDefaultTimeoutMs = 1000;

struct Options {
  bool help = false;
  bool sim = false;                      // --sim: an in-process virtual board
  bool json = false;                     // --json: machine-readable output (list, info)
  std::string port;                      // --port PATH: the one board at this device path
  int32_t board = 0;                     // --board N
  std::optional<uint16_t> timeoutMs;     // --timeout MS, handed to ZelSetTimeOutMs
  uint16_t interval = kDefaultInterval;  // --interval N, for START_AUTO
  std::optional<double> durationS;       // --duration S bounds watch
  std::string command;
  std::vector<std::string> args;
};

// Options may stand before or after the command; "--" ends them. False with a message in error
// when the command line cannot be understood.
bool ParseCommandLine(int argc, const char* const* argv, Options& options, std::string& error);

}  // namespace zelctl
