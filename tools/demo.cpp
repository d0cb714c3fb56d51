// SPDX-License-Identifier: MIT
// demo: a short guided tour of the library on a virtual board, printing what each step did.
#include <array>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "watch.h"

namespace zelctl {
namespace {

constexpr double kDefaultWatchSeconds = 3.0;
// Fourteen blanks, the width of the column Step prints, so detail lines start under the step's
// text.
constexpr std::string_view kDetailIndent = "              ";
// The snapshot stage prints a line at most this often, so a few seconds stay a few lines.
constexpr double kSnapshotLineEveryS = 0.5;

// Prints the tour's lines and reports failed library calls, so that a stage can be written as a
// chain of checks. It holds only a reference to the context, which must outlive it.
class Tour {
 public:
  explicit Tour(CommandContext& context) : context_(context) {}

  // Prints one step: a short name in a column, then what happened.
  void Step(const char* name, const std::string& text) {
    // Two blanks, the name padded to 11 and one blank make 14 characters. Names of up to 12
    // characters fit with the terminator; longer ones are cut.
    char column[16];
    std::snprintf(column, sizeof column, "  %-11s ", name);
    context_.out << column << text << '\n';
  }
  void Detail(const std::string& text) { context_.out << kDetailIndent << text << '\n'; }
  // False (with the failure printed) when a call failed.
  bool Check(bool ok, const std::string& call) {
    if (!ok) context_.report.LibraryFailure(call);
    return ok;
  }

 private:
  CommandContext& context_;
};

bool Discover(Tour& tour, CommandContext& context) {
  const int32_t count = ZelCountDevice();
  uint8_t listed = 0;
  std::array<uint8_t, 4> ids{};
  // The tour goes on only with exactly one board. Joining the checks with || means that a failed
  // one leaves the calls after it unmade, as it does in WordsAndBytes and Protect.
  if (!tour.Check(count == 1, "ZelCountDevice") ||
      !tour.Check(ZelSearchBoard(&listed, ids.data()) == 1, "ZelSearchBoard")) {
    return false;
  }
  tour.Step("discovery", "ZelCountDevice found " + std::to_string(count) +
                             " board; ZelSearchBoard says board 0 has id " + std::to_string(ids[0]) + " (" +
                             context.place.LocationOf(0).value_or("?") + ")");
  return true;
}

bool Identify(Tour& tour, ZelHandle board) {
  const int32_t firmware = ZelGetFirmwareVersion(board);
  const int32_t id = ZelBoardID(board);
  if (!tour.Check(firmware >= 0, "ZelGetFirmwareVersion") || !tour.Check(id >= 0, "ZelBoardID")) return false;
  tour.Step("open", "ZelOpenHandle(0) gave a handle: firmware " + Hex(static_cast<uint32_t>(firmware), 3) +
                        ", board id " + std::to_string(id));
  return true;
}

bool WordsAndBytes(Tour& tour, ZelHandle board) {
  uint16_t before = 0;
  uint16_t after = 0;
  // The old value is read before the write replaces it, so both can be shown.
  if (!tour.Check(ZelReadWord(board, 0x0100, &before) == 1, "ZelReadWord(0x0100)") ||
      !tour.Check(ZelWriteWord(board, 0x0100, 0xBEEF) == 1, "ZelWriteWord(0x0100, 0xBEEF)") ||
      !tour.Check(ZelReadWord(board, 0x0100, &after) == 1, "ZelReadWord(0x0100)")) {
    return false;
  }
  tour.Step("word", "0x0100 held " + Hex(before, 4) +
                        " (every word holds its own address); wrote 0xBEEF, read back " + Hex(after, 4));
  uint8_t high = 0;
  uint16_t word = 0;
  // Works on the 0xBEEF left by the step above: its high byte, at 0x0101, is 0xBE, and writing
  // 0x42 over the low byte leaves 0xBE42.
  if (!tour.Check(ZelReadByte(board, 0x0101, &high) == 1, "ZelReadByte(0x0101)") ||
      !tour.Check(ZelWriteByte(board, 0x0100, 0x42) == 1, "ZelWriteByte(0x0100, 0x42)") ||
      !tour.Check(ZelReadWord(board, 0x0100, &word) == 1, "ZelReadWord(0x0100)")) {
    return false;
  }
  tour.Step("byte", "0x0101 (the high byte) reads " + Hex(high, 2) +
                        "; writing 0x42 to 0x0100 makes the word " + Hex(word, 4));
  return true;
}

bool Protect(Tour& tour, ZelHandle board) {
  constexpr uint16_t kIndex = 7;
  const std::array<uint8_t, 8> written{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::array<uint8_t, 8> before{};
  std::array<uint8_t, 8> after{};
  if (!tour.Check(ZelReadProtect(board, kIndex, before.data()) == 1, "ZelReadProtect(7)") ||
      !tour.Check(ZelWriteProtect(board, kIndex, written.data()) == 1, "ZelWriteProtect(7)") ||
      !tour.Check(ZelReadProtect(board, kIndex, after.data()) == 1, "ZelReadProtect(7)")) {
    return false;
  }
  // after comes from a second read, so the line shows what the board returned, not what was sent.
  tour.Step("protect", "entry 7 held " + HexBytes(before) + "; wrote and read back " + HexBytes(after));
  return true;
}

// Reads the whole memory, then writes a block and compares it. Runs after WordsAndBytes, whose
// changed word appears in the second dump.
bool Blocks(Tour& tour, CommandContext& context, ZelHandle board) {
  std::vector<uint8_t> memory(kMemoryBytes);
  const auto start = std::chrono::steady_clock::now();
  size_t done = 0;
  if (!ReadBlock(board, 0, memory, context.report, done)) return false;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char text[120];
  // At 384 words, or 768 bytes, an exchange, 9216 bytes make 12 exchanges with nothing left over.
  std::snprintf(text, sizeof text,
                "read all %zu bytes in %zu exchanges of up to %u words (%.0f ms):", memory.size(),
                memory.size() / (kWordsPerExchange * 2), static_cast<unsigned>(kWordsPerExchange), ms);
  tour.Step("block", text);
  // Two dump lines show the pattern (and the word written above) without flooding the screen.
  WriteHexDump(context.out, 0x0000, std::span(memory).first(16), kDetailIndent);
  WriteHexDump(context.out, 0x0100, std::span(memory).subspan(0x0100, 16), kDetailIndent);
  std::vector<uint8_t> ramp(2 * kWordsPerExchange);
  // Counts down from 0xFF and wraps every 256 bytes, since the cast keeps only the low eight bits:
  // byte 255 is 0x00 and byte 256 is 0xFF again.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(0xFF - i);
  std::vector<uint8_t> back(ramp.size());
  if (!WriteBlock(board, 0x1000, ramp, context.report, done) ||
      !ReadBlock(board, 0x1000, back, context.report, done)) {
    return false;
  }
  tour.Detail("wrote 768 bytes at 0x1000 in one exchange and read them back: " +
              std::string(back == ramp ? "identical" : "DIFFERENT"));
  // A mismatch is no failed library call, so the DIFFERENT line is its only message; the false
  // result then ends the demo with kExitFailure.
  return back == ramp;
}

bool Snapshots(Tour& tour, CommandContext& context, ZelHandle board) {
  WatchSettings settings;
  settings.interval = context.options.interval;
  // A duration is always set here, so the stage has an end even when the command line gives none.
  settings.durationS = context.options.durationS.value_or(kDefaultWatchSeconds);
  char text[120];
  std::snprintf(text, sizeof text,
                "auto transfer at interval %u for %.1f s; the latest snapshot, twice a second:",
                static_cast<unsigned>(settings.interval), *settings.durationS);
  tour.Step("snapshots", text);
  // Starts one gap in the past, so a fresh snapshot at 0.0 s is printed at once: 0.0 - (-0.5) is
  // not below 0.5.
  double lastLineS = -kSnapshotLineEveryS;
  WatchState state;
  const WatchEnd end = WatchSnapshots(
      board, settings,
      [&](const WatchState& now) {
        // Repeats and snapshots that come too soon are skipped, and true keeps the watch running.
        if (!now.fresh || now.seconds - lastLineS < kSnapshotLineEveryS) return true;
        lastLineS = now.seconds;
        char line[160];
        std::snprintf(line, sizeof line, "%4.1f s  GM %s ...  MFR %s", now.seconds,
                      HexBytes(std::span(now.latest.gm).first(8)).c_str(), HexBytes(now.latest.mfr).c_str());
        tour.Detail(line);
        return true;
      },
      context.report, state);
  // Running out of time and being stopped both count as success, so the summary is still printed.
  if (end != WatchEnd::kTimeUp && end != WatchEnd::kStopped) return false;
  std::snprintf(text, sizeof text,
                "%zu different snapshots seen, %zu GM bytes changed between them; auto transfer stopped",
                state.updates, state.gmBytesChanged);
  tour.Detail(text);
  return true;
}

}  // namespace

int RunDemo(CommandContext& context) {
  Tour tour(context);
  context.out << "zelport " << LibraryVersion() << " demo, on a virtual board (nothing to plug in)\n\n";
  if (!Discover(tour, context)) return kExitFailure;
  OpenBoard board;
  if (!board.Open(context.options, context.place, context.report)) return kExitFailure;
  const ZelHandle handle = board.handle();
  // The stages share one open board, and || skips the rest after the first failure.
  if (!Identify(tour, handle) || !WordsAndBytes(tour, handle) || !Protect(tour, handle) ||
      !Blocks(tour, context, handle) || !Snapshots(tour, context, handle)) {
    return kExitFailure;
  }
  // Closed explicitly so that a failed close ends the demo before the last lines announce success.
  if (!board.Close(context.report)) return kExitFailure;
  tour.Step("close", "ZelCloseHandle: board closed, its reader thread ended");
  context.out << "\nDone. Next: zelctl --sim read 0x0000 16, zelctl --sim watch, zelctl --help\n";
  return kExitOk;
}

}  // namespace zelctl
