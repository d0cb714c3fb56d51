// Draws a snapshot: GM as 64 rows of 8 bytes and MFR as 64 bits, marking what changed since the
// snapshot drawn before it (ANSI highlight on a terminal, a '*' in plain text).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace zelctl {

inline constexpr size_t kGmBytes = 512;
inline constexpr size_t kMfrBytes = 8;
inline constexpr size_t kGmBytesPerRow = 8;

struct Snapshot {
  std::array<uint8_t, kGmBytes> gm{};
  std::array<uint8_t, kMfrBytes> mfr{};
  bool operator==(const Snapshot&) const = default;
};

class WatchView {
 public:
  // ansi: draw in place with highlights (a terminal); otherwise print plain frames one after
  // another.
  explicit WatchView(bool ansi);
  // Draws `snapshot` under a one-line `title`, marking the differences from the last one drawn.
  void Draw(std::ostream& out, const Snapshot& snapshot, const std::string& title);
  // Leaves the terminal as it was found.
  void End(std::ostream& out);

 private:
  bool ansi_;
  bool started_ = false;
  bool havePrevious_ = false;
  Snapshot previous_;
};

// How many GM bytes and MFR bits differ between two snapshots.
size_t ChangedGmBytes(const Snapshot& before, const Snapshot& after);
size_t ChangedMfrBits(const Snapshot& before, const Snapshot& after);

}  // namespace zelctl
