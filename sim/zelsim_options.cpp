// SPDX-License-Identifier: MIT
#include "zelsim_options.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zel::sim {

namespace {

// The whole text must be digits of the base. from_chars takes no 0x prefix, so it is removed
// first, and it refuses signs and spaces; the end check refuses a rest, such as the "k" of "12k".
// That case has already written 12 to `value`, so callers use it only after true.
bool ParseNumber(std::string_view text, int base, unsigned long& value) {
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc{} && end == text.data() + text.size();
}

// A non-negative decimal factor ("2", "0.5", "0"); strtod would also take "inf", "nan" and hex.
bool ParseSpeed(std::string_view text, double& speed) {
  // The first and last point are at the same place when there is one point or none, so "2." and
  // ".5" pass while "1.2.3", "-1" and "1e3" do not.
  if (text.empty() || text.size() > 32 || text.find_first_not_of("0123456789.") != std::string_view::npos ||
      text.find('.') != text.rfind('.') || text == ".") {
    return false;
  }
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
  speed = std::strtod(std::string(text).c_str(), nullptr);
  // 32 digits can spell far more than a million, so the range is checked after the conversion.
  return speed >= 0 && speed <= 1e6;
}

constexpr ZelsimOption kOptions[] = {
    {"--firmware-version", "HEX", "firmware version, 0 to FFF (default 123)"},
    {"--board-id", "N", "board id, 0 to 3 (default 1)"},
    {"--zero-memory", "",
     "start with memory and protect entries all zero (by default\nevery word holds its own address and every "
     "byte of protect\nentry i is i, as with zelctl --sim)"},
    {"--pattern", "", "that default memory, said outright (for scripts that ask for it)"},
    {"--control", "PATH",
     "read line commands (faults, state) from the FIFO PATH and\nreply on PATH.reply (see the manual page)"},
    {"--link", "PATH",
     "keep a symbolic link PATH to the slave path, also after the\ncontrol command plug gives the board a "
     "new "
     "one\n(unplug removes it)"},
    {"--listen", "[HOST:]PORT",
     "serve the line's raw bytes on a TCP port instead, one client\nat a time: a second one is closed at "
     "once "
     "(HOST: 127.0.0.1\nunless given; PORT 0: any free port); reach it as\nsocket://HOST:PORT"},
    {"--control-port", "[HOST:]PORT",
     "take the same line commands over TCP (HOST: 127.0.0.1\nunless given); the second line of output is "
     "HOST:PORT"},
    {"--replay", "CAPTURE",
     "answer as the board in CAPTURE (a ZELPORT_TRACE pcapng) did,\nfaults and all; at the end, say whether "
     "the run followed it"},
    {"--interface", "N",
     "replay the board of the capture's interface N (default: the\nfirst board; a board opened again is the "
     "same board)"},
    {"--strict", "", "answer only requests the capture holds (no memory image)"},
    {"--speed", "N",
     "play snapshot streams N times as fast (0: as fast as the line\nallows); late answers keep their "
     "recorded "
     "delay"},
    {"--help", "", "show this text"},
};

}  // namespace

const ZelsimOption* FindZelsimOption(std::string_view name) {
  for (const ZelsimOption& option : kOptions) {
    // The string_view makes this compare text; two plain char pointers would compare addresses.
    // "-h" has no row of its own and borrows that of --help, so it too is a flag without a value.
    if (name == option.name || (name == "-h" && option.name == std::string_view("--help"))) return &option;
  }
  return nullptr;
}

// "5000" keeps the default host, "localhost:0" splits at the colon, and "[::1]:5000" gives ::1 and
// 5000. `host` may be changed even when the result is false; `port` is written only on success.
bool ParseListenAddress(std::string_view text, std::string& host, uint16_t& port) {
  std::string_view portText = text;
  host = "127.0.0.1";
  if (text.starts_with("[")) {
    const size_t close = text.find(']');
    // Refuses a missing bracket, an empty "[]" and a bracket not followed by a colon. For "[::1]"
    // the substr starts exactly at the end and is empty rather than throwing, and past this check
    // close + 2 is within the text.
    if (close == std::string_view::npos || close == 1 || text.substr(close + 1, 1) != ":") return false;
    host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // Refuses ":5000", which names no host, and an IPv6 address without brackets: in "::1:5000"
    // the last colon could belong to the address.
    if (colon == 0 || text.substr(0, colon).find(':') != std::string_view::npos) return false;
    host = std::string(text.substr(0, colon));
    portText = text.substr(colon + 1);
  }
  unsigned long number = 0;
  // An empty port, as in "localhost:", fails in ParseNumber. The limit keeps the cast below exact:
  // 65536 would turn into 0.
  if (!ParseNumber(portText, 10, number) || number > 65535) return false;
  port = static_cast<uint16_t>(number);
  return true;
}

// Each round splits off a value, looks the option up, settles whether it has the value it needs,
// and then stores it. Settings are written along the way, so after false they may hold the options
// before the bad one. When an option is repeated, the last one counts.
bool ParseZelsimArguments(int argc, const char* const* argv, ZelsimSettings& settings, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    std::string_view value;
    bool hasValue = false;
    // Splits at the first equals sign only, so "--link=/tmp/a=b" has the value "/tmp/a=b". The
    // value is cut out first, because `option` is then shortened to the name.
    if (const size_t equals = option.find('=');
        option.starts_with("--") && equals != std::string_view::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
      // Kept apart from `value`, since "--link=" does give a value, an empty one, and must not
      // take the next argument.
      hasValue = true;
    }
    const ZelsimOption* known = FindZelsimOption(option);
    if (known == nullptr) {
      error = "unknown option '" + std::string(option) + "'";
      return false;
    }
    const bool takesValue = *known->value != '\0';
    if (takesValue && !hasValue) {
      if (i + 1 >= argc) {
        error = std::string(option) + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "--control --strict" makes "--strict"
      // the path. The increment keeps the loop from reading it again as an option.
      value = argv[++i];
    } else if (!takesValue && hasValue) {
      error = std::string(option) + " takes no value";
      return false;
    }

    unsigned long number = 0;
    if (option == "--help" || option == "-h") {
      // Parsing goes on, so a bad option after --help still fails.
      settings.showHelp = true;
    } else if (option == "--pattern") {
      settings.board.patternMemory = true;  // the default; kept for scripts that ask for it
    } else if (option == "--zero-memory") {
      settings.board.patternMemory = false;
    } else if (option == "--firmware-version") {
      // 1A3 and 0x1A3 both pass and are stored as the bytes A3 and 01.
      if (!ParseNumber(value, 16, number) || number > 0xFFF) {
        error =
            "--firmware-version takes a hexadecimal number from 0 to FFF, not '" + std::string(value) + "'";
        return false;
      }
      // The library reads byte0 | (byte1 & 0x0F) << 8; the rest stays 0.
      settings.board.versionBytes = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), 0};
    } else if (option == "--board-id") {
      if (!ParseNumber(value, 10, number) || number > 3) {
        error = "--board-id takes a number from 0 to 3, not '" + std::string(value) + "'";
        return false;
      }
      // Replaces the two lowest bits and keeps the others: 0x0014 with id 3 becomes 0x0017. The
      // check above keeps the number from reaching higher bits.
      settings.board.identityWord = static_cast<uint16_t>((settings.board.identityWord & ~3u) | number);
    } else if (option == "--control") {
      settings.controlPath = std::string(value);
    } else if (option == "--link") {
      settings.linkPath = std::string(value);
    } else if (option == "--listen" || option == "--control-port") {
      std::string host;
      uint16_t port = 0;
      if (!ParseListenAddress(value, host, port)) {
        error = std::string(option) + " takes [HOST:]PORT, e.g. 5000 or 0.0.0.0:5000, not '" +
                std::string(value) + "'";
        return false;
      }
      if (option == "--listen") {
        settings.face = BoardFace{.kind = BoardFace::Kind::Tcp, .host = host, .port = port};
      } else {
        settings.controlPort.emplace(host, port);
      }
    } else if (option == "--replay") {
      settings.replayPath = std::string(value);
    } else if (option == "--interface") {
      // The limit matters where unsigned long has 64 bits; where it has 32, ParseNumber already
      // refuses larger numbers.
      if (!ParseNumber(value, 10, number) || number > UINT32_MAX) {
        error = "--interface takes an interface number of the capture (0, 1, ...), not '" +
                std::string(value) + "'";
        return false;
      }
      settings.replayInterface = static_cast<uint32_t>(number);
    } else if (option == "--strict") {
      settings.replayStrict = true;
    } else if (option == "--speed") {
      if (!ParseSpeed(value, settings.replaySpeed)) {
        error = "--speed takes a factor such as 2 or 0.5, or 0 for as fast as the line allows, not '" +
                std::string(value) + "'";
        return false;
      }
    } else {
      // Reached only by an option that has a row in kOptions but no branch above.
      error = std::string(option) + " is in the option table but has no handling";
      return false;
    }
  }
  // Checked after the loop, so --replay may come after the options that need it. Interface 0
  // counts as given because the field is an optional, while "--speed 1" equals the default and
  // passes without --replay.
  const bool replayOnly = settings.replayInterface || settings.replayStrict || settings.replaySpeed != 1.0;
  if (replayOnly && settings.replayPath.empty()) {
    error = "--interface, --strict and --speed go with --replay";
    return false;
  }
  return true;
}

std::string ZelsimUsage() {
  std::string usage =
      "Usage: zelsim [options]\n"
      "Serves a virtual board until Ctrl-C (or SIGTERM): on a pseudo-terminal (Linux), or with\n"
      "--listen on a TCP port (on Windows always). The first line of output is where the board\n"
      "is, alone on its line, for scripts; use it as the board's location, e.g.\n"
      "zelctl --port /dev/pts/5 info, or zelctl --port socket://127.0.0.1:5000 info. When the\n"
      "board stops, the pseudo-terminal goes with it: the system may give its path to another\n"
      "program.\n"
      "\n"
      "Options:\n";
  constexpr size_t kColumn = 24;
  for (const ZelsimOption& option : kOptions) {
    std::string head = std::string("  ") + option.name;
    if (*option.value != '\0') head += std::string(" ") + option.value;
    // "  --board-id N" has 14 characters and gets 10 spaces to reach column 24. A head without
    // room for two spaces gets two anyway, and its help starts further right.
    head += head.size() + 2 <= kColumn ? std::string(kColumn - head.size(), ' ') : std::string("  ");
    usage += head;
    for (const char* c = option.help; *c != '\0'; ++c) {
      usage += *c;
      // Further help lines start at column 24 too, under the first.
      if (*c == '\n') usage += std::string(kColumn, ' ');
    }
    usage += '\n';
  }
  usage +=
      "\nExit status: 0 after Ctrl-C or SIGTERM; 1 it could not start; 2 a bad option; 3 with\n"
      "--replay when the run left the capture.\n"
      "More: man zelsim, man zelctl.\n";
  return usage;
}

}  // namespace zel::sim
