// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <ostream>

#include "commands.h"
#include "output.h"
#include "platform.h"

namespace zelctl {

// --- numbers ---

namespace {

// Turns the words after the program name into an Options value and prints the help and version
// texts. ParseCommandLine separates options from positional words, resolves each option through
// FindOption, and passes numeric text to ParseUnsigned or ParseSeconds, which write their result
// only on success. DigitValue maps a character to 0 to 15, or to -1 for a non-digit, and leaves it
// to the caller to judge the base. Parsing neither looks up the command nor counts its arguments:
// kCommands holds the names and limits, and FindCommand searches it. PrintHelp walks the four
// constant tables, so a new row there appears in the help by itself.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Builds the number digit by digit and stores it only after the last one passes, so value keeps
// its old content on failure. "0x1F" gives 1 * 16 + 15 = 31. Signs, blanks and decimal points are
// refused because DigitValue returns -1 for them.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
  unsigned base = 10;
  // A bare "0x" is too short to count as a prefix, so it is read as decimal and refused at the
  // 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Without this test an empty text would skip the loop and be accepted as 0.
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    const int digit = DigitValue(c);
    // DigitValue knows hex letters in either base, so the base test is what refuses the 'a' in
    // "12a": its value 10 is not below 10.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    // Refuse before the multiplication can wrap, so huge inputs never pass as small ones.
    if (static_cast<uint64_t>(digit) > max || result > (max - static_cast<uint64_t>(digit)) / base) {
      return false;
    }
    // The check above keeps this at or below max. With max 65535 and text "65536", result is 6553
    // when the last 6 arrives; (65535 - 6) / 10 is 6552, so the text is refused, while "65535"
    // gives a limit of 6553 and passes.
    result = result * base + static_cast<uint64_t>(digit);
  }
  value = result;
  return true;
}

// Filters the characters first and lets strtod do the conversion; seconds changes only on success.
// Zero is accepted, and so are forms such as ".5" and "2.".
bool ParseSeconds(std::string_view text, double& seconds) {
  if (text.empty() || text.size() > 32) return false;
  for (char ch : text) {
    // strtod by itself would also take leading blanks, signs, exponents, hexadecimal, "inf" and
    // "nan"; allowing only digits and points keeps these out.
    if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != '.') return false;
  }
  // A string_view need not end in a null character, which strtod relies on to stop, so the text is
  // copied into a string first.
  const std::string copy(text);
  char* end = nullptr;
  const double parsed = std::strtod(copy.c_str(), &end);
  // The whole text must be consumed: "1.2.3" stops at the second point, and "." converts nothing
  // and leaves end at the start.
  if (end != copy.c_str() + copy.size() || !std::isfinite(parsed)) return false;
  seconds = parsed;
  return true;
}

// Pairs up hex digits while skipping separators, and copies the result out only when exactly eight
// bytes are complete. Separators are optional and may repeat or stand at either end; they are
// refused only between the two digits of one byte.
bool ParseHexBytes8(std::string_view text, std::array<uint8_t, 8>& bytes) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::array<uint8_t, 8> result{};
  size_t count = 0;
  // Holds the first digit of an unfinished byte, or -1 between bytes. Zero cannot mark the gap
  // because it is a valid digit.
  int high = -1;
  for (char c : text) {
    if (c == ':' || c == '-' || c == ' ' || c == '_') {
      if (high >= 0) return false;  // a separator may not split a byte
      continue;
    }
    const int digit = DigitValue(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
      continue;
    }
    // Eight bytes are already stored and a ninth has just been completed, so the text is refused
    // before the write could go past the array.
    if (count == result.size()) return false;
    // For "a5", high is 10 and digit is 5: 10 << 4 is 160, and or-ing in 5 gives 165, which is
    // 0xA5.
    result[count++] = static_cast<uint8_t>(high << 4 | digit);
    high = -1;
  }
  // Catches short input, empty text included, and a leftover single digit: 17 digits fill all
  // eight bytes but leave high set.
  if (count != result.size() || high >= 0) return false;
  bytes = result;
  return true;
}

// --- options ---

namespace {

// Splits "--name=value" into its two halves; a plain "--name" has no inline value.
struct OptionToken {
  std::string_view name;
  std::optional<std::string_view> inlineValue;
};

// Cuts at the first '=' only, so "--port=a=b" has the value "a=b". "--json=" yields an inline
// value that is present but empty, which differs from having none. Both halves are views into the
// token, so they live only as long as its characters.
OptionToken SplitOption(std::string_view token) {
  const size_t equals = token.find('=');
  if (equals == std::string_view::npos) return {token, std::nullopt};
  return {token.substr(0, equals), token.substr(equals + 1)};
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, Options& options, std::string& error) {
  std::vector<std::string_view> positionals;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view token = argv[i];
    // "-" alone is a word (standard input or output), not an option.
    if (optionsEnded || token.size() < 2 || token[0] != '-') {
      positionals.push_back(token);
      continue;
    }
    if (token == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionToken option = SplitOption(token);
    const OptionInfo* known = FindOption(option.name);
    if (known == nullptr) {
      error = "unknown option " + std::string(option.name);
      return false;
    }
    // Takes the option's value from "=value" or from the next word.
    auto value = [&](std::string_view& out) {
      if (option.inlineValue) {
        out = *option.inlineValue;
        return true;
      }
      if (i + 1 >= argc) {
        error = std::string(option.name) + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    auto flag = [&](bool& target) {
      if (option.inlineValue) {
        error = std::string(option.name) + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    std::string_view text;
    uint64_t number = 0;
    if (known->name == std::string_view("--help")) {
      if (!flag(options.help)) return false;
    } else if (known->name == std::string_view("--version")) {
      if (!flag(options.version)) return false;
    } else if (option.name == "--sim") {
      if (!flag(options.sim)) return false;
    } else if (option.name == "--json") {
      if (!flag(options.json)) return false;
    } else if (option.name == "--gone") {
      if (!flag(options.gone)) return false;
    } else if (option.name == "--port" || option.name == "--trace") {
      if (!value(text)) return false;
      if (text.empty()) {
        error =
            std::string(option.name) + (option.name == "--port" ? " needs a location" : " needs a file path");
        return false;
      }
      if (option.name == "--port" && text.find(';') != std::string_view::npos) {
        error = "--port takes one location; list several in ZELPORT_DEVICES, separated by ';'";
        return false;
      }
      (option.name == "--port" ? options.port : options.trace) = std::string(text);
    } else if (option.name == "--board") {
      if (!value(text)) return false;
      if (!ParseUnsigned(text, INT32_MAX, number)) {
        error = "--board needs a board index from 0, not \"" + std::string(text) + "\"";
        return false;
      }
      options.board = static_cast<int32_t>(number);
    } else if (option.name == "--timeout") {
      if (!value(text)) return false;
      if (!ParseUnsigned(text, UINT16_MAX, number)) {
        error = "--timeout needs milliseconds from 0 to 65535, not \"" + std::string(text) + "\"";
        return false;
      }
      options.timeoutMs = static_cast<uint16_t>(number);
    } else if (option.name == "--interval") {
      if (!value(text)) return false;
      if (!ParseUnsigned(text, UINT16_MAX, number) || number < kMinInterval || number > kMaxInterval) {
        error = "--interval is out of range: the auto-transfer interval runs from " +
                std::to_string(kMinInterval) + " to " + std::to_string(kMaxInterval) + ", not \"" +
                std::string(text) + "\"";
        return false;
      }
      options.interval = static_cast<uint16_t>(number);
    } else if (option.name == "--duration") {
      double seconds = 0;
      if (!value(text)) return false;
      if (!ParseSeconds(text, seconds)) {
        error = "--duration needs seconds, e.g. 3 or 0.5, not \"" + std::string(text) + "\"";
        return false;
      }
      options.durationS = seconds;
    } else {
      error = std::string(known->name) + " is in the option table but has no handling";
      return false;
    }
  }
  if (!positionals.empty()) {
    options.command = std::string(positionals.front());
    for (size_t i = 1; i < positionals.size(); ++i) options.args.emplace_back(positionals[i]);
  }
  if (options.sim && !options.port.empty()) {
    error = "--sim and --port cannot be used together";
    return false;
  }
  return true;
}

// --- commands and help ---

namespace {

constexpr std::array<OptionInfo, 11> kOptions{{
    {"--board", "", "N", "use the board at index N (default 0)"},
    {"--port", "", "LOCATION",
     "use the one board at LOCATION (a form below), e.g. /dev/ttyACM0,\na zelsim pseudo-terminal, COM3 or "
     "socket://HOST:PORT"},
    {"--sim", "", "", "use an in-process virtual board (each word holds its own address)"},
    {"--timeout", "", "MS", "answer timeout in milliseconds, 0 to 65535 (default 1000)"},
    {"--interval", "", "N",
     "auto-transfer interval for watch and demo, 8 to 800 (default 100),\nin the board's unit (milliseconds "
     "on the virtual board)"},
    {"--duration", "", "S",
     "watch and events stop by themselves after S seconds; wait gives up\nthen (exit status 3)"},
    {"--gone", "", "", "wait for the chosen board (--board, --port) to leave instead"},
    {"--json", "", "",
     "list, info, read, protect get, watch, wait and events print JSON;\nfailures (command-line mistakes "
     "too) are JSON "
     "objects on standard error"},
    {"--trace", "", "PATH", "writes a pcapng capture of the wire to PATH (sets ZELPORT_TRACE)"},
    {"--version", "-V", "", "zelctl's and the library's version"},
    {"--help", "-h", "", "this text"},
}};

// The library's variables first (zelport.h documents them), then zelctl's own.
constexpr std::array<EnvironmentInfo, 12> kEnvironment{{
    {"ZELPORT_DEVICES", "locations to use after the machine's boards, separated by ';'"},
    {"ZELPORT_SCAN", "0 leaves the machine's own boards out: only the listed locations count"},
    {"ZELPORT_TRACE", "a file to write a pcapng capture of the wire to (%p: the process id)"},
    {"ZELPORT_TLS_CA", "the CA certificate (PEM) that TLS servers must be signed by"},
    {"ZELPORT_TLS_CERT", "this client's certificate (PEM) for TLS servers that ask for one"},
    {"ZELPORT_TLS_KEY", "the key of ZELPORT_TLS_CERT (PEM)"},
    {"ZELPORT_ERRORS", "thread gives each thread its own ZelGetLastError code (read once)"},
    {"ZELPORT_DISCOVERY", "thread: a thread opens board i of the list its last count found (read once)"},
    {"ZELPORT_INTERRUPT_FD", "a descriptor whose SIGINT byte ends the loading thread's waiting call (POSIX)"},
    {"NO_COLOR", "when set and not empty, watch draws without highlights"},
    {"TERM", "dumb makes watch print plain frames"},
    {"PATH", "where replay looks for COMMAND"},
}};

// Text for the help only: ParseCommandLine does not compare a location with these forms.
constexpr std::array<LocationFormInfo, 6> kLocationForms{{
    {"/dev/ttyACM0, /dev/pts/7", "a serial device path (Linux), a zelsim pseudo-terminal among them"},
    {"COM7, \\\\.\\COM12", "a COM port (Windows)"},
    {"socket://HOST:PORT", "the board's bytes over TCP (ser2net's raw accepter, zelsim --listen)"},
    {"rfc2217://HOST:PORT", "Telnet with the serial port control option (ser2net's telnet(rfc2217))"},
    {"tls://HOST:PORT", "socket:// inside TLS (ZELPORT_TLS_CA, ZELPORT_TLS_CERT, ZELPORT_TLS_KEY)"},
    {"rfc2217+tls://HOST:PORT", "rfc2217:// inside TLS; HOST is a name, IPv4, or IPv6 in brackets"},
}};

constexpr std::array<CommandInfo, 17> kCommands{{
    {"list", "", "every board: index, board id, firmware version, location",
     "Opens each board in turn and asks it for its id and firmware. With --json, one object\n"
     "with the library version and a list of boards.",
     0, 0, RunList},
    {"info", "", "library version and the chosen board's id, firmware and location",
     "With --json, one object.", 0, 0, RunInfo},
    {"read", "ADDR [WORDS]", "read one word, or WORDS words as a dump",
     "ADDR is a byte address: an even address from 0x0000 to 0x23FE (memory) or 0x3F02 (board\n"
     "identity). With WORDS, the block from ADDR must end by 0x2400; each line shows 8 bytes in\n"
     "memory order and the 4 words they make (byte A is the low byte of the word at A).\n"
     "With --json, {\"address\", \"words\": [...], \"bytes\": \"hex\"}.",
     1, 2, RunRead},
    {"write", "ADDR VALUE...", "write words at ADDR, ADDR+2, ... (0x3F00 resets)",
     "Every address is checked before the first word is sent. Memory is 0x0000 to 0x23FE at\n"
     "even addresses; writing 1 to 0x3F00 resets the chip; 0x3F02 is read-only. When the board\n"
     "fails part way, zelctl says how many words were written.",
     2, SIZE_MAX, RunWrite},
    {"read-byte", "ADDR", "read one byte", "ADDR from 0x0000 to 0x23FF, or 0x3F02/0x3F03 (board identity).",
     1, 1, RunReadByte},
    {"write-byte", "ADDR VALUE", "write one byte (read-modify-write of its word)",
     "ADDR from 0x0000 to 0x23FF; VALUE from 0 to 255.", 2, 2, RunWriteByte},
    {"dump", "FILE", "save the whole 9216-byte memory to FILE (- for standard output)",
     "Binary output is never written to a terminal: redirect it to a file or a pipe.", 1, 1, RunDump},
    {"load", "FILE", "write a 9216-byte FILE to the whole memory (- for standard input)",
     "The file is read and checked before anything is sent. When the board fails part way,\n"
     "zelctl says how many bytes were written.",
     1, 1, RunLoad},
    {"reset", "", "reset the VLK chip", "Writes 1 to 0x3F00 (ZelResetVLK).", 0, 0, RunReset},
    {"protect", "get [INDEX] | set INDEX HEX8", "read one or all 64 protect entries, or write one",
     "INDEX from 0 to 63. HEX8 is 8 bytes as 16 hex digits, e.g. 0011223344556677 or\n"
     "00:11:22:33:44:55:66:77. With --json, get prints {\"entries\": [{\"index\", \"bytes\"}]}.",
     1, 3, RunProtect},
    {"watch", "", "start auto transfer and show the latest snapshot live (Ctrl-C stops)",
     "On a terminal the view redraws in place: the clock ticks every second, the GM bytes and\n"
     "MFR bits that changed since the last snapshot are highlighted, and a board that sends\n"
     "nothing for 10 intervals (at least 2 s) shows as stalled. A lost link ends the watch with\n"
     "exit status 1. NO_COLOR (or TERM=dumb, or output that is not a terminal, which give plain\n"
     "frames) marks rows with a change '*' instead. The board defines the interval's unit; the\n"
     "virtual board (--sim, zelsim) takes milliseconds. With --json, one object per new\n"
     "snapshot: {\"time\", \"snapshot\", \"mfr\", \"gm\"} (hex). --interval and --duration apply.",
     0, 0, RunWatch},
    {"wait", "", "wait until a board is present (--gone: until the chosen one has left)",
     "Returns as soon as a board is present, one already there included, and prints its\n"
     "location. With --gone it waits for the chosen board (--board N among the boards present,\n"
     "or --port LOCATION) to leave, and prints its location; a board that is not there counts as\n"
     "gone. A board that appears but does not open is reported and waited past. Exit status 0\n"
     "when it happened, 3 when --duration S passed first, 130 after Ctrl-C.",
     0, 0, RunWait},
    {"events", "", "print boards arriving and leaving, one line each (Ctrl-C stops)",
     "The first lines are the boards present now, then one line per change as it happens:\n"
     "arrived, left, unopenable (appeared but its port did not open within 2 s, and why), or\n"
     "overflow (events were lost: count the boards again). With --json, one object per line:\n"
     "{\"kind\", \"location\", \"vendor_id\", \"product_id\", \"serial_number\",\n"
     "\"interface_number\", \"time_ns\", \"detail\"} (null where unknown). Ends with exit\n"
     "status 0 on Ctrl-C or after --duration S.",
     0, 0, RunEvents},
    {"demo", "", "a short tour of the library on a virtual board (implies --sim)",
     "Nothing to plug in: every step runs on an in-process virtual board.", 0, 0, RunDemo},
    {"doctor", "", "find what stands between you and a board, and say what to do",
     "Checks, without changing anything or opening a port another program holds: on Linux the\n"
     "board's USB devices and nodes, permissions and groups (and whether a new login is needed),\n"
     "the udev rule, ModemManager, processes holding a port; on Windows the COM ports, their\n"
     "driver and whether one is in use; everywhere each ZELPORT_DEVICES entry (form, path or TCP\n"
     "connect) and ZELPORT_SCAN, then opens each board nobody else holds. One line per finding\n"
     "with its fix; --json gives {\"openable\", \"findings\": [{\"status\", \"check\", \"finding\",\n"
     "\"fix\"}]}. Exit status 0 when at least one board opens.",
     0, 0, RunDoctor},
    {"replay", "CAPTURE -- COMMAND...", "run COMMAND against a virtual board that replays CAPTURE",
     "CAPTURE is a wire capture (ZELPORT_TRACE) of a session with a real board. The board there\n"
     "answers each request as the board in the capture did, faults and delays included; COMMAND\n"
     "sees it alone, as board 0 (ZELPORT_DEVICES). When COMMAND ends, zelctl says whether the\n"
     "run followed the capture and, if not, where it left it: a request answered from the\n"
     "capture's memory image, or no request at all, counts as leaving it. Exit status: 127 when\n"
     "COMMAND could not be started, COMMAND's when it failed, else 1 when the run left the\n"
     "capture, else 0. Put -- before COMMAND when it has options of its own. zelsim --replay\n"
     "offers --strict, --speed and --interface.",
     2, SIZE_MAX, RunReplay},
    {"help", "[COMMAND]", "this text, or the details of one command", "", 0, 1, RunHelp},
}};

// Column widths exclude the two leading blanks, so summaries start after 26 characters and option
// help after 21.
constexpr size_t kUsageColumn = 24;
constexpr size_t kOptionColumn = 19;

}  // namespace

// These spans view constant arrays that exist for the whole run, so callers may keep them, as well
// as the pointers FindOption and FindCommand return.
std::span<const CommandInfo> CommandTable() { return kCommands; }
std::span<const OptionInfo> OptionTable() { return kOptions; }
std::span<const EnvironmentInfo> EnvironmentTable() { return kEnvironment; }
std::span<const LocationFormInfo> LocationFormTable() { return kLocationForms; }

// An alias leads to the same row as the full name: "-V" returns the "--version" row. The match is
// exact and case-sensitive, and an unknown name gives null.
const OptionInfo* FindOption(std::string_view name) {
  for (const OptionInfo& option : kOptions) {
    if (name == option.name || name == option.alias) return &option;
  }
  return nullptr;
}

// Needs the complete name, so "read" cannot match "read-byte" and abbreviations are not found.
// Returns null when no row matches.
const CommandInfo* FindCommand(std::string_view name) {
  for (const CommandInfo& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// Adds the blank only when there are arguments: "zelctl read ADDR [WORDS]", but "zelctl list" with
// nothing trailing.
std::string UsageLine(const CommandInfo& command) {
  std::string usage = std::string("zelctl ") + command.name;
  if (*command.arguments != '\0') usage += std::string(" ") + command.arguments;
  return usage;
}

void PrintHelp(std::ostream& out) {
  out << "zelctl: talk to VLK boards through the zelport library.\n\n"
         "usage: zelctl [OPTIONS] COMMAND [ARGUMENTS]\n\n"
         "commands:\n";
  for (const CommandInfo& command : kCommands) {
    std::string usage = command.name;
    if (*command.arguments != '\0') usage += std::string(" ") + command.arguments;
    // A long usage takes a line of its own so the summaries stay in one column.
    out << "  " << std::left << std::setw(kUsageColumn) << usage;
    if (usage.size() >= kUsageColumn) out << '\n' << std::string(kUsageColumn + 2, ' ');
    out << command.summary << '\n';
  }
  // Option, variable and form rows: the name in a column, the help beside it; a help's further
  // lines keep to the help's column.
  const auto rows = [&out](const std::string& head, std::string_view help) {
    out << "  " << std::left << std::setw(kOptionColumn) << head;
    if (head.size() + 1 >= kOptionColumn) out << '\n' << std::string(kOptionColumn + 2, ' ');
    for (size_t start = 0;;) {
      const size_t end = help.find('\n', start);
      out << help.substr(start, end - start) << '\n';
      if (end == std::string_view::npos) break;
      out << std::string(kOptionColumn + 2, ' ');
      start = end + 1;
    }
  };
  out << "\noptions (before or after the command):\n";
  for (const OptionInfo& option : kOptions) {
    std::string head = *option.alias != '\0' ? std::string(option.alias) + ", " + option.name : option.name;
    if (*option.value != '\0') head += std::string(" ") + option.value;
    rows(head, option.help);
  }
  out << "\nlocations (--port, ZELPORT_DEVICES):\n";
  for (const LocationFormInfo& form : kLocationForms) rows(form.form, form.help);
  out << "\nenvironment:\n";
  for (const EnvironmentInfo& variable : kEnvironment) rows(variable.name, variable.help);
  out << "\n"
         "Numbers are decimal or hexadecimal with 0x. Addresses are byte addresses: memory\n"
         "0x0000-0x23FF (words at even addresses), chip reset 0x3F00, board identity 0x3F02.\n"
         "No board? Try `zelctl demo`, `zelctl --sim COMMAND`, or start zelsim and use --port.\n"
         "`zelctl help COMMAND` tells more"
      << (ManualPagesInstalled() ? "; `man zelctl` tells everything.\n\n" : ".\n\n")
      << "exit status: 0 success (also when a reader of the output stops early, as `| head` does),\n"
         "1 the board, a file or the output failed, 2 bad command line, 3 wait timed out,\n"
         "130 wait interrupted by Ctrl-C.\n\n"
         "library error codes:\n";
  for (const uint32_t code : ErrorCodes()) {
    out << "  " << std::right << std::setw(2) << code << "  " << ErrorMeaning(code) << '\n';
  }
}

// The caller has to resolve the name first, since this takes a table row and not a text that could
// be unknown. Details are printed after a blank line, and only when the row has some.
void PrintCommandHelp(std::ostream& out, const CommandInfo& command) {
  out << "usage: " << UsageLine(command) << "\n\n" << command.summary << ".\n";
  if (*command.details != '\0') out << '\n' << command.details << '\n';
}

void PrintVersion(std::ostream& out) {
  out << "zelctl " << ZELCTL_VERSION << " (zelport library " << LibraryVersion() << ")\n";
}

}  // namespace zelctl
