/*
 * Turns argv into an Options record in one pass from left to right. Each word is either set aside
 * as a positional or split at its first '=' and matched against the known option names, whose
 * values come from the same word or the next one. Fields are written as their options are met, so
 * a repeated option keeps its last value and a failed parse leaves the earlier ones set. The
 * positionals become the command and its arguments only after the loop, where the one conflict
 * between options is checked too.
 */
#include "options.h"

#include <string_view>

#include "numbers.h"

namespace zelctl {
namespace {

// Splits "--name=value" into its two halves; a plain "--name" keeps an empty inline value.
struct OptionToken {
  std::string_view name;
  // Empty but present for "--name=", absent for "--name"; only the absent case makes an option
  // look at the next word.
  std::optional<std::string_view> inlineValue;
};

// Later '=' signs belong to the value: "--port=a=b" gives the name "--port" and the value "a=b".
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
    // A lone "-" and an empty word are positionals. A word such as "-5" is read as an option, so
    // it needs "--" before it to reach the command.
    if (optionsEnded || token.size() < 2 || token[0] != '-') {
      positionals.push_back(token);
      continue;
    }
    if (token == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionToken option = SplitOption(token);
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
      // Advancing the loop's own index keeps the value from being parsed again as a word. It is
      // taken whatever it looks like: "--port --sim" makes "--sim" the port.
      out = argv[++i];
      return true;
    };
    auto noValue = [&]() {
      if (!option.inlineValue) return true;
      error = std::string(option.name) + " takes no value";
      return false;
    };
    std::string_view text;
    uint64_t number = 0;
    if (option.name == "--help" || option.name == "-h") {
      if (!noValue()) return false;
      // Parsing goes on, so a mistake later in the line still fails.
      options.help = true;
    } else if (option.name == "--sim") {
      if (!noValue()) return false;
      options.sim = true;
    } else if (option.name == "--json") {
      if (!noValue()) return false;
      options.json = true;
    } else if (option.name == "--port") {
      if (!value(text)) return false;
      if (text.empty()) {
        error = "--port needs a device path";
        return false;
      }
      options.port = std::string(text);
    } else if (option.name == "--board") {
      if (!value(text)) return false;
      // The limit is what makes the narrowing cast below lossless.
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
      // The library checks the range 8..800 itself; here only the width is enforced.
      if (!ParseUnsigned(text, UINT16_MAX, number)) {
        error = "--interval needs a number from 8 to 800, not \"" + std::string(text) + "\"";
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
      error = "unknown option " + std::string(option.name);
      return false;
    }
  }
  // "read 0 16" gives the command "read" and the args "0" and "16". With no positional the command
  // stays as it was and the parse still succeeds, so the caller has to handle an empty one.
  if (!positionals.empty()) {
    options.command = std::string(positionals.front());
    for (size_t i = 1; i < positionals.size(); ++i) options.args.emplace_back(positionals[i]);
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (options.sim && !options.port.empty()) {
    error = "--sim and --port cannot be used together";
    return false;
  }
  return true;
}

}  // namespace zelctl
