// The hex dump of a range of board memory: the address of each line, 16 bytes, and their text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

namespace zelctl {

inline constexpr size_t kHexDumpBytesPerLine = 16;

// Lines start at `firstAddress` and stay aligned to it, so a dump in pieces reads as one.
// Each line begins with `indent`.
void WriteHexDump(std::ostream& out, uint32_t firstAddress, std::span<const uint8_t> bytes,
                  std::string_view indent = {});

}  // namespace zelctl
