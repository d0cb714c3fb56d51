// SPDX-License-Identifier: MIT
// The control commands of a running virtual board, whatever carries them (control_channel.h).
#include "control_channel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "control_lines.h"
#include "frame_codec.h"

namespace zel::sim {
namespace {

// Turns one command line into calls on the virtual board and a reply that starts with ok or error.
// ReplyTo refuses a line marked too long and hands any other to RunControlCommand, which splits it
// with Words and picks a branch by the first word. Operands go through Number, Bytes or Argument
// before the board is touched, so a malformed one changes nothing. No state is kept here between
// lines. The words are views into the line, so its text must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    // Blanks at the end of the line leave end equal to at, and no empty word is added. Since a
    // carriage return counts as a blank, "ping\r" still gives the word "ping".
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Takes decimal, or hexadecimal after 0x: "16" and "0x10" both give 16. The whole text must be
// used up, so "12a", a bare "0x", a sign and a value beyond 64 bits all give nullopt.
std::optional<uint64_t> Number(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Two digits make one byte: "0a1b" gives 0x0A, 0x1B. An odd count or a non-digit gives nullopt,
// while empty text is valid and gives no bytes, so callers that need a length must check it.
std::optional<std::vector<uint8_t>> Bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    uint8_t byte = 0;
    const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (error != std::errc{} || end != hex.data() + i + 2) return std::nullopt;
    bytes.push_back(byte);
  }
  return bytes;
}

// Keeps leading zeros, so 0x05 becomes "05" and Bytes can read the result back.
std::string Hex(const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::optional<Fault::Kind> FaultKind(std::string_view name) {
  // The array size must follow the entries: with too few, the spare elements would carry an empty
  // name and match an empty kind.
  static constexpr std::array<std::pair<std::string_view, Fault::Kind>, 12> kKinds = {{
      {"none", Fault::Kind::None},
      {"silent", Fault::Kind::Silent},
      {"delay", Fault::Kind::Delay},
      {"other-sequence", Fault::Kind::OtherSequence},
      {"other-command", Fault::Kind::OtherCommand},
      {"result-code", Fault::Kind::ResultCode},
      {"malformed", Fault::Kind::Malformed},
      {"bad-etx", Fault::Kind::BadEtx},
      {"noise", Fault::Kind::Noise},
      {"split", Fault::Kind::Split},
      {"hang-up", Fault::Kind::HangUp},
      {"next-session", Fault::Kind::NextSession},
  }};
  for (const auto& [text, kind] : kKinds)
    if (text == name) return kind;
  return std::nullopt;
}

// "CMD:SEQ[:BODY]": an answer frame as the board would send it to that request.
std::optional<std::vector<uint8_t>> LateAnswer(std::string_view text) {
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find(':', first + 1);
  const auto command = Number(text.substr(0, first));
  // With no second colon the sequence runs to the end. In "16:5:01" the colons are at 2 and 4, so
  // the length is 4 - 2 - 1 = 1 and the sequence is "5".
  const auto sequence =
      Number(text.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
  // Without a body field the answer carries the single byte 1; "16:5:" with nothing after the
  // colon carries an empty body instead.
  std::optional<std::vector<uint8_t>> body = std::vector<uint8_t>{1};
  if (second != std::string_view::npos) body = Bytes(text.substr(second + 1));
  if (!command || *command > 0xFF || !sequence || *sequence > 0xFFFF || !body) return std::nullopt;
  return EncodeResponse(static_cast<uint8_t>(*command), static_cast<uint16_t>(*sequence), 0, *body);
}

// Fills a local Fault and scripts it only after the last key has been accepted, so an error in a
// later word leaves the board's script as it was.
std::string ScriptFault(VirtualBoard& board, const std::vector<std::string_view>& words) {
  if (words.size() < 2) return "error fault needs a kind";
  const auto kind = FaultKind(words[1]);
  if (!kind) return "error unknown fault " + Quoted(words[1]);
  Fault fault;
  fault.kind = *kind;
  for (size_t i = 2; i < words.size(); ++i) {
    const size_t equals = words[i].find('=');
    if (equals == std::string_view::npos) return "error " + Quoted(words[i]) + " is not key=value";
    const std::string_view key = words[i].substr(0, equals);
    const std::string_view value = words[i].substr(equals + 1);
    if (key == "noise" || key == "trailing") {
      const auto bytes = Bytes(value);
      if (!bytes) return "error " + std::string(key) + " takes hexadecimal bytes";
      // Repeated noise and trailing keys add to what is there, and late frames join the same noise
      // bytes, so the order of the words is the order of the bytes. For the numeric keys the last
      // value wins.
      auto& target = key == "noise" ? fault.noise : fault.trailing;
      target.insert(target.end(), bytes->begin(), bytes->end());
    } else if (key == "late") {
      const auto frame = LateAnswer(value);
      if (!frame) return "error late takes CMD:SEQ[:BODY]";
      fault.noise.insert(fault.noise.end(), frame->begin(), frame->end());
    } else {
      static constexpr std::array<std::string_view, 5> kNumberKeys = {"ms", "delta", "command", "code",
                                                                      "status"};
      if (std::find(kNumberKeys.begin(), kNumberKeys.end(), key) == kNumberKeys.end())
        return "error unknown key " + Quoted(key);
      const auto number = Number(value);
      if (!number) return "error " + std::string(key) + " takes a number";
      if (key == "ms") {
        fault.delay = std::chrono::milliseconds(*number);
      } else if (key == "delta") {
        // Number takes no minus sign, so a negative delta is given as its 16-bit two's complement:
        // 65535 becomes -1.
        fault.sequenceDelta = static_cast<int16_t>(*number);
      } else if (key == "command") {
        fault.command = static_cast<uint8_t>(*number);
      } else if (key == "code") {
        fault.resultCode = static_cast<uint8_t>(*number);
      } else {
        fault.deviceStatus = static_cast<int>(*number & 0xFF);
      }
    }
  }
  board.Script(std::move(fault));
  return "ok";
}

// Reads the number in words[index] into value; false when it is missing, malformed or above max.
bool Argument(const std::vector<std::string_view>& words, size_t index, uint64_t max, uint64_t& value) {
  // The bounds check comes first, so callers may ask for a word the client left out. On failure
  // value keeps what it had.
  if (index >= words.size()) return false;
  const auto number = Number(words[index]);
  if (!number || *number > max) return false;
  value = *number;
  return true;
}

}  // namespace

std::string RunControlCommand(VirtualBoard& board, std::string_view line, const std::string& link) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty()) return "error empty command";
  const std::string_view command = words[0];
  uint64_t a = 0;
  uint64_t b = 0;
  if (command == "ping") return words.size() > 1 ? "ok " + std::string(words[1]) : "ok";
  if (command == "fault") return ScriptFault(board, words);
  if (command == "clear-script") {
    board.ClearScript();
    return "ok";
  }
  if (command == "requests") {
    const auto requests = board.Requests();
    std::string reply = "ok " + std::to_string(requests.size());
    for (const Request& request : requests) {
      reply += ' ';
      reply += std::to_string(request.command);
      reply += ':';
      reply += std::to_string(request.sequence);
    }
    return reply;
  }
  if (command == "clear-requests") {
    board.ClearRequests();
    return "ok";
  }
  if (command == "wait-requests") {
    if (!Argument(words, 1, SIZE_MAX, a) || !Argument(words, 2, 3600000, b))
      return "error wait-requests N MS";
    return board.WaitForRequests(a, std::chrono::milliseconds(b)) ? "ok" : "error timeout";
  }
  if (command == "word") {
    if (!Argument(words, 1, 0xFFFF, a)) return "error word ADDR";
    return "ok " + std::to_string(board.Word(static_cast<uint16_t>(a)));
  }
  if (command == "set-word") {
    if (!Argument(words, 1, 0xFFFF, a) || !Argument(words, 2, 0xFFFF, b)) return "error set-word ADDR VALUE";
    board.SetWord(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
    return "ok";
  }
  if (command == "protect") {
    if (!Argument(words, 1, 63, a)) return "error protect I (0 to 63)";
    const auto entry = board.ProtectEntry(static_cast<uint8_t>(a));
    return "ok " + Hex(entry.data(), entry.size());
  }
  if (command == "set-protect") {
    const auto bytes = words.size() > 2 ? Bytes(words[2]) : std::nullopt;
    if (!Argument(words, 1, 63, a) || !bytes || bytes->size() != 8) return "error set-protect I HEX16";
    std::array<uint8_t, 8> entry{};
    std::copy(bytes->begin(), bytes->end(), entry.begin());
    board.SetProtectEntry(static_cast<uint8_t>(a), entry);
    return "ok";
  }
  if (command == "auto") {
    return "ok " + std::to_string(board.AutoTransferRunning() ? 1 : 0) + " " +
           std::to_string(board.AutoTransferInterval());
  }
  if (command == "resets") return "ok " + std::to_string(board.ResetCount());
  if (command == "snapshot") {
    board.PushSnapshot();
    return "ok";
  }
  if (command == "unplug") {
    board.Stop();
    // The link goes with the board, as a device node goes with a pulled cable: nothing follows it
    // to a pseudo-terminal the system may give to another program, and a watcher sees it leave.
    if (!link.empty()) RemoveLink(link);
    return "ok";
  }
  if (command == "plug") {
    std::string error;
    if (!board.Start(error)) return "error " + error;
    const std::string path = board.Location();
    if (!link.empty() && !PointLinkAt(link, path)) return "error cannot point " + link + " at " + path;
    return "ok " + path;
  }
  return "error unknown command " + Quoted(command);
}

std::string ReplyTo(VirtualBoard& board, const ControlLine& line, const std::string& link) {
  // Must come before the text is looked at: a line that is too long has empty text and would
  // otherwise be answered as an empty command.
  if (line.tooLong) return "error line longer than " + std::to_string(kLongestControlLine) + " bytes";
  return RunControlCommand(board, line.text, link);
}

}  // namespace zel::sim
