// SPDX-License-Identifier: MIT
#include "watch.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "platform.h"

namespace zelctl {

size_t ChangedGmBytes(const Snapshot& before, const Snapshot& after) {
  size_t changed = 0;
  for (size_t i = 0; i < kGmBytes; ++i) changed += before.gm[i] != after.gm[i];
  return changed;
}

size_t ChangedMfrBits(const Snapshot& before, const Snapshot& after) {
  size_t changed = 0;
  for (size_t i = 0; i < kMfrBytes; ++i) {
    changed += static_cast<size_t>(std::popcount(static_cast<unsigned>(before.mfr[i] ^ after.mfr[i])));
  }
  return changed;
}

double StallAfterS(uint16_t interval) { return std::max(2.0, 10.0 * interval / 1000.0); }

// --- the loop ---

namespace {

// How often the latest snapshot is looked at. Reads make no exchange, so this costs the board
// nothing; it bounds how stale the picture may be and how late the clock ticks.
constexpr std::chrono::milliseconds kLookPeriod{50};

}  // namespace

WatchEnd WatchSnapshots(ZelHandle board, const WatchSettings& settings, const WatchListener& listener,
                        Reporter& report, WatchState& state) {
  const StopSignalScope signals;
  if (ZelStartAutoTrans(board, settings.interval) != 1) {
    report.LibraryFailure("ZelStartAutoTrans(" + std::to_string(settings.interval) + ")");
    return WatchEnd::kFailed;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto lastNew = start;
  const double stallAfterS = StallAfterS(settings.interval);
  WatchEnd end = WatchEnd::kTimeUp;
  Snapshot current;
  for (;;) {
    const auto now = Clock::now();
    state.seconds = std::chrono::duration<double>(now - start).count();
    if (StopSignalScope::StopRequested()) {
      end = WatchEnd::kStopped;
      break;
    }
    if (settings.durationS && state.seconds >= *settings.durationS) break;
    state.fresh = false;
    if (ZelReadGM(board, current.gm.data()) == 1 && ZelReadMFR(board, current.mfr.data()) == 1) {
      if (state.updates == 0 || current != state.latest) {
        if (state.updates != 0) {
          state.gmBytesChanged += ChangedGmBytes(state.latest, current);
          state.before = state.latest;
        }
        state.latest = current;
        ++state.updates;
        state.fresh = true;
        lastNew = now;
      }
    } else {
      const uint32_t code = ZelGetLastError();
      if (code == ZEL_ERR_LINK_LOST) {
        end = WatchEnd::kLinkLost;
        break;
      }
      // 6 only means that no snapshot has arrived since the start; anything else is a fault.
      if (code != ZEL_ERR_COMM) {
        report.LibraryFailure("ZelReadGM/ZelReadMFR");
        end = WatchEnd::kFailed;
        break;
      }
    }
    state.quietS = std::chrono::duration<double>(now - lastNew).count();
    state.stalled = state.quietS >= stallAfterS;
    if (!listener(state)) {
      end = WatchEnd::kListenerQuit;
      break;
    }
    std::this_thread::sleep_for(kLookPeriod);
  }
  if (end == WatchEnd::kLinkLost) {
    char text[400];
    std::snprintf(
        text, sizeof text,
        "the board is gone (link lost: unplugged, or its program ended) after %.1f s; watch stopped",
        state.seconds);
    if (!report.server().empty()) {
      // Over a network the server ends the session (see Reporter::Meaning for what cannot be told).
      std::snprintf(
          text, sizeof text,
          "the server at %s ended the session (or the board behind it went away) after %.1f s; watch "
          "stopped",
          report.server().c_str(), state.seconds);
    }
    report.Failure(text);
    return end;
  }
  if (ZelStopAutoTrans(board) != 1) {
    const uint32_t code = ZelGetLastError();
    if (code == ZEL_ERR_LINK_LOST ||
        (state.stalled && (code == ZEL_ERR_TIMEOUT || code == ZEL_ERR_TIMEOUT_FATAL))) {
      // Said once, in words: the stop's own failure only confirms what the stall showed.
      char text[200];
      std::snprintf(
          text, sizeof text,
          "the board is gone or hung: no new snapshot for %.0f s, and no answer to stopping auto transfer "
          "(error %u, %s)",
          state.quietS, static_cast<unsigned>(code), ErrorName(code));
      report.Failure(text);
      return WatchEnd::kLinkLost;
    }
    report.LibraryFailure("ZelStopAutoTrans");
    return WatchEnd::kFailed;
  }
  return end;
}

// --- the view ---

namespace {

// The terminal view: a title, a column header, GM as 16 rows of 32 bytes (8 groups of 4), MFR
// as 64 bits and a status line; 20 rows of at most 78 columns, so it fits 80x24 with room.
constexpr size_t kGmBytesPerRow = 32;
constexpr size_t kGmRows = kGmBytes / kGmBytesPerRow;
constexpr int kRowsAroundGm = 4;  // title, header, MFR, status

constexpr const char* kHome = "\x1b[H";
constexpr const char* kClearScreen = "\x1b[2J";
constexpr const char* kClearLine = "\x1b[K";
constexpr const char* kClearBelow = "\x1b[J";
constexpr const char* kHighlight = "\x1b[1;7m";  // bold, reversed
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";

bool EveryGmByteChanged(const WatchState& state) {
  return state.before && ChangedGmBytes(*state.before, state.latest) == kGmBytes;
}

}  // namespace

WatchView::WatchView(Style style, int rows, uint16_t interval, bool intervalInMs)
    : style_(style),
      gmRows_(std::clamp(rows - kRowsAroundGm, 1, static_cast<int>(kGmRows))),
      interval_(interval),
      intervalInMs_(intervalInMs) {
  if (style_ == Style::kPlain) gmRows_ = kGmRows;
}

std::string WatchView::IntervalText() const {
  // The board defines the interval's unit; only the virtual board's is known (milliseconds).
  return std::to_string(interval_) + (intervalInMs_ ? " ms" : " (board's unit)");
}

WatchView::Style WatchView::StyleForStdout() {
  const char* term = std::getenv("TERM");
  if (!IsTerminal(stdout) || (term != nullptr && std::string(term) == "dumb") || !EnableAnsiOutput()) {
    return Style::kPlain;
  }
  const char* noColour = std::getenv("NO_COLOR");
  return (noColour != nullptr && *noColour != '\0') ? Style::kTerminal : Style::kColour;
}

std::string WatchView::StatusLine(const WatchState& state) const {
  char text[160];
  if (state.updates == 0) {
    std::snprintf(text, sizeof text, "%s: no snapshot yet after %.0f s",
                  state.stalled ? "STALLED" : "waiting", state.quietS);
  } else if (state.stalled) {
    std::snprintf(text, sizeof text, "STALLED: no new snapshot for %.0f s (the board sends every %s)",
                  state.quietS, IntervalText().c_str());
  } else if (!state.before) {
    std::snprintf(text, sizeof text, "first snapshot");
  } else {
    const size_t gmBytes = ChangedGmBytes(*state.before, state.latest);
    const size_t mfrBits = ChangedMfrBits(*state.before, state.latest);
    if (gmBytes == kGmBytes) {
      std::snprintf(text, sizeof text, "every GM byte changed since the last snapshot; %zu MFR %s changed",
                    mfrBits, mfrBits == 1 ? "bit" : "bits");
    } else {
      std::snprintf(text, sizeof text, "%zu GM %s and %zu MFR %s changed since the last snapshot", gmBytes,
                    gmBytes == 1 ? "byte" : "bytes", mfrBits, mfrBits == 1 ? "bit" : "bits");
    }
  }
  std::string line = text;
  if (gmRows_ < static_cast<int>(kGmRows)) {
    line +=
        " (" + std::to_string(kGmRows - static_cast<size_t>(gmRows_)) + " GM rows hidden: taller terminal)";
  }
  return line;
}

std::string WatchView::Frame(const WatchState& state) const {
  const bool colour = style_ == Style::kColour;
  // Only what changed is marked; when everything changed the status line says so instead.
  const bool mark = state.before.has_value() && !EveryGmByteChanged(state);
  const std::string eol = style_ == Style::kPlain ? "\n" : std::string(kClearLine) + "\n";
  char title[160];
  std::snprintf(title, sizeof title, "zelctl watch  %3ld s  snapshot %zu  interval %s%s",
                static_cast<long>(state.seconds), state.updates, IntervalText().c_str(),
                style_ == Style::kPlain ? "" : "  Ctrl-C stops");
  std::string frame = title + eol;
  frame += "GM    ";
  for (size_t group = 0; group < kGmBytesPerRow / 4; ++group) {
    char header[16];
    std::snprintf(header, sizeof header, " +%-7zu", group * 4);
    frame += header;
  }
  while (frame.back() == ' ') frame.pop_back();
  frame += eol;
  for (size_t row = 0; row < static_cast<size_t>(gmRows_); ++row) {
    std::string line = Hex(static_cast<uint32_t>(row * kGmBytesPerRow), 3);
    bool rowChanged = false;
    std::string cells;
    for (size_t column = 0; column < kGmBytesPerRow; ++column) {
      const size_t i = row * kGmBytesPerRow + column;
      if (column % 4 == 0) cells += ' ';
      const std::string byte = HexBytes(std::span(&state.latest.gm[i], 1));
      const bool changed = mark && state.latest.gm[i] != state.before->gm[i];
      rowChanged = rowChanged || changed;
      cells += changed && colour ? kHighlight + byte + kReset : byte;
    }
    line += (rowChanged && !colour ? "*" : " ") + cells;
    frame += line + eol;
  }
  std::string mfr = "MFR  ";
  bool mfrChanged = false;
  for (size_t byte = 0; byte < kMfrBytes; ++byte) {
    const uint8_t changedBits =
        mark ? static_cast<uint8_t>(state.latest.mfr[byte] ^ state.before->mfr[byte]) : 0;
    mfrChanged = mfrChanged || changedBits != 0;
    mfr += ' ';
    for (int bit = 7; bit >= 0; --bit) {
      const char digit = ((state.latest.mfr[byte] >> bit) & 1) ? '1' : '0';
      if (colour && ((changedBits >> bit) & 1)) {
        mfr += std::string(kHighlight) + digit + kReset;
      } else {
        mfr += digit;
      }
    }
  }
  if (mfrChanged && !colour) mfr[4] = '*';
  frame += mfr + eol;
  // The last row ends without a line feed, so that a view as tall as the terminal never scrolls.
  frame += StatusLine(state);
  return frame;
}

void WatchView::Update(std::ostream& out, const WatchState& state) {
  const long second = static_cast<long>(state.seconds);
  if (style_ == Style::kPlain) {
    // Plain frames go to logs and pipes: one per new snapshot, and one line when a stall starts.
    if (state.fresh) {
      out << (started_ ? "\n" : "") << Frame(state) << '\n' << std::flush;
      started_ = true;
    } else if (state.stalled && !shownStalled_) {
      out << StatusLine(state) << '\n' << std::flush;
    }
    shownStalled_ = state.stalled;
    return;
  }
  // On a terminal the clock ticks every second, whatever the board does.
  if (!state.fresh && second == shownSecond_ && state.stalled == shownStalled_) return;
  std::string text;
  if (!started_) text += std::string(kHideCursor) + kClearScreen;
  text += kHome + Frame(state) + kClearLine + kClearBelow;
  out << text << std::flush;
  started_ = true;
  shownSecond_ = second;
  shownStalled_ = state.stalled;
}

void WatchView::End(std::ostream& out) {
  if (style_ == Style::kPlain || !started_) return;
  out << kShowCursor << '\n' << std::flush;
}

// --- the command ---

int RunWatch(CommandContext& context) {
  return WithBoard(context, [&](ZelHandle board) {
    WatchSettings settings;
    settings.interval = context.options.interval;
    settings.durationS = context.options.durationS;
    const int rows = StdoutTerminalSize() ? StdoutTerminalSize()->rows : 24;
    WatchView view(WatchView::StyleForStdout(), rows > 0 ? rows : 24, settings.interval,
                   context.place.Simulated());
    WatchState state;
    // Failures wait until the view has ended, so that each starts on a line of its own.
    std::ostringstream failures;
    Reporter heldReport(failures, context.report.json());
    heldReport.SetServer(context.report.server());
    const WatchEnd end = WatchSnapshots(
        board, settings,
        [&](const WatchState& now) {
          if (context.options.json) {
            if (now.fresh) {
              char time[32];
              std::snprintf(time, sizeof time, "%.3f", now.seconds);
              context.out << "{\"time\": " << time << ", \"snapshot\": " << now.updates << ", \"mfr\": \""
                          << HexBytes(now.latest.mfr, '\0') << "\", \"gm\": \""
                          << HexBytes(now.latest.gm, '\0') << "\"}\n"
                          << std::flush;
            }
          } else {
            view.Update(context.out, now);
          }
          return static_cast<bool>(context.out);
        },
        heldReport, state);
    // Ctrl-C or an error leaves the prompt or the message on a line of its own.
    if (!context.options.json) view.End(context.out);
    context.err() << failures.str() << std::flush;
    switch (end) {
      case WatchEnd::kTimeUp:
      case WatchEnd::kStopped:
        if (state.updates == 0) {
          context.report.Failure("no snapshot arrived");
          return kExitFailure;
        }
        return kExitOk;
      case WatchEnd::kListenerQuit:  // the output failed: main tells a reader that left from a fault
        return kExitOk;
      case WatchEnd::kLinkLost:
      case WatchEnd::kFailed: return kExitFailure;
    }
    return kExitFailure;
  });
}

}  // namespace zelctl
