// SPDX-License-Identifier: MIT
// The command line of zelctl: its options, numbers, the table of commands, and the help and
// version texts drawn from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelctl {

// The auto-transfer interval that watch and demo start with when --interval is not given. The
// unit is the board's own; the library passes the number through unchanged.
inline constexpr uint16_t kDefaultInterval = 100;
inline constexpr uint16_t kMinInterval = 8;
inline constexpr uint16_t kMaxInterval = 800;
// The answer timeout a newly opened board starts with. --timeout replaces it once the board is
// open, so the firmware query inside ZelOpenHandle always waits this long.
inline constexpr int kLibraryDefaultTimeoutMs = 1000;

struct Options {
  bool help = false;
  bool version = false;
  bool sim = false;                      // --sim: an in-process virtual board
  bool json = false;                     // --json: machine-readable output and errors
  std::string port;                      // --port LOCATION: the one board there
  std::string trace;                     // --trace PATH: pcapng capture of the wire
  int32_t board = 0;                     // --board N
  std::optional<uint16_t> timeoutMs;     // --timeout MS, handed to ZelSetTimeOutMs
  uint16_t interval = kDefaultInterval;  // --interval N, for START_AUTO
  std::optional<double> durationS;       // --duration S bounds watch, wait and events
  bool gone = false;                     // --gone: wait for the chosen board to leave
  std::string command;
  std::vector<std::string> args;
};

// Options may stand before or after the command; "--" ends them. False with a message in error
// when the command line cannot be understood.
bool ParseCommandLine(int argc, const char* const* argv, Options& options, std::string& error);

// Decimal, or hexadecimal after 0x/0X. False when the text is not a whole number or exceeds max.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value);
// A non-negative number of seconds, fractions allowed ("2", "0.5").
bool ParseSeconds(std::string_view text, double& seconds);
// Eight bytes written as 16 hex digits; an optional 0x prefix and the separators ':', '-', ' ' and
// '_' between digit pairs are accepted, so "0011223344556677" and "00:11:22:33:44:55:66:77" agree.
bool ParseHexBytes8(std::string_view text, std::array<uint8_t, 8>& bytes);

struct CommandContext;
using CommandFunction = int (*)(CommandContext&);

struct CommandInfo {
  const char* name;
  const char* arguments;  // for the usage line, e.g. "ADDR [WORDS]"
  const char* summary;    // one line for the command list
  const char* details;    // the rest of `zelctl help COMMAND`
  size_t minArgs;
  size_t maxArgs;  // SIZE_MAX: any number
  CommandFunction run;
};

// What zelctl accepts besides commands, written once: the parser, --help and the manual page's
// check (tests/docs) read these tables.
struct OptionInfo {
  const char* name;   // "--board"
  const char* alias;  // "-V", or "" when none
  const char* value;  // "N" for an option that takes a value, "" for a flag
  const char* help;   // for --help; further lines start with '\n'
};
struct EnvironmentInfo {
  const char* name;
  const char* help;
};
// The location forms (ZELPORT_DEVICES entries, --port): the form as written and what it reaches.
struct LocationFormInfo {
  const char* form;
  const char* help;
};

std::span<const OptionInfo> OptionTable();
const OptionInfo* FindOption(std::string_view name);  // by name or alias
std::span<const EnvironmentInfo> EnvironmentTable();
std::span<const LocationFormInfo> LocationFormTable();
std::span<const CommandInfo> CommandTable();
const CommandInfo* FindCommand(std::string_view name);
std::string UsageLine(const CommandInfo& command);

void PrintHelp(std::ostream& out);
void PrintCommandHelp(std::ostream& out, const CommandInfo& command);
void PrintVersion(std::ostream& out);

}  // namespace zelctl
