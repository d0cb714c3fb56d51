/*
 * Each Draw builds a whole frame as one string, marks it against the copy of the snapshot kept
 * from the Draw before, and writes it in one go. That copy and the started flag carry over between
 * calls, so one view has to serve the whole run. End comes after the last Draw, to show the cursor
 * again.
 */
#include "watch_view.h"

#include <bit>
#include <ostream>

#include "terminal.h"
#include "text_format.h"

namespace zelctl {

WatchView::WatchView(bool ansi) : ansi_(ansi) {}

void WatchView::Draw(std::ostream& out, const Snapshot& snapshot, const std::string& title) {
  std::string frame;
  if (ansi_) {
    if (!started_) frame += std::string(ansi::kHideCursor) + ansi::kClearScreen;
    frame += ansi::kHome;
  }
  started_ = true;
  // A changed cell is highlighted on a terminal and starred in plain text; the very first frame
  // has nothing to compare with and marks nothing.
  auto cell = [&](std::string text, bool changed) {
    if (!changed) return ' ' + text;
    // The mark takes the place of the leading space, so a changed cell stays as wide as an
    // unchanged one and the columns hold.
    return ansi_ ? ' ' + (ansi::kHighlight + text + ansi::kReset) : '*' + text;
  };
  frame += title + '\n';
  frame += "GM    ";
  for (size_t column = 0; column < kGmBytesPerRow; ++column) frame += " +" + std::to_string(column) + ' ';
  frame += '\n';
  for (size_t row = 0; row < kGmBytes / kGmBytesPerRow; ++row) {
    frame += Hex(static_cast<uint32_t>(row * kGmBytesPerRow), 3) + ' ';
    for (size_t column = 0; column < kGmBytesPerRow; ++column) {
      const size_t i = row * kGmBytesPerRow + column;
      frame += cell(HexBytes(std::span(&snapshot.gm[i], 1)) + ' ', havePrevious_ && snapshot.gm[i] != previous_.gm[i]);
    }
    frame += '\n';
  }
  frame += "MFR  ";
  for (size_t byte = 0; byte < kMfrBytes; ++byte) {
    std::string bits;
    // XOR leaves a 1 for each differing bit: 0x05 after 0x04 gives 0x01, which marks only the last
    // digit.
    const uint8_t changedBits = havePrevious_ ? static_cast<uint8_t>(snapshot.mfr[byte] ^ previous_.mfr[byte]) : 0;
    for (int bit = 7; bit >= 0; --bit) {
      const char digit = ((snapshot.mfr[byte] >> bit) & 1) ? '1' : '0';
      if (ansi_ && ((changedBits >> bit) & 1)) {
        bits += std::string(ansi::kHighlight) + digit + ansi::kReset;
      } else {
        bits += digit;
      }
    }
    frame += (!ansi_ && changedBits != 0) ? '*' + bits : ' ' + bits;
  }
  frame += "\n     (bytes 0 to 7, bit 7 first)\n";
  if (ansi_) {
    frame += ansi::kClearToEnd;
  } else {
    frame += '\n';
  }
  out << frame << std::flush;
  // Saved only after the comparisons above; any earlier and nothing would be marked.
  previous_ = snapshot;
  havePrevious_ = true;
}

void WatchView::End(std::ostream& out) {
  if (ansi_ && started_) out << ansi::kShowCursor << std::flush;
}

size_t ChangedGmBytes(const Snapshot& before, const Snapshot& after) {
  size_t changed = 0;
  for (size_t i = 0; i < kGmBytes; ++i) changed += before.gm[i] != after.gm[i];
  return changed;
}

size_t ChangedMfrBits(const Snapshot& before, const Snapshot& after) {
  size_t changed = 0;
  for (size_t i = 0; i < kMfrBytes; ++i) {
    // The XOR promotes to int, but std::popcount accepts only unsigned types, hence the cast.
    changed += static_cast<size_t>(std::popcount(static_cast<unsigned>(before.mfr[i] ^ after.mfr[i])));
  }
  return changed;
}

}  // namespace zelctl
