/*
 * Formats bytes as text lines of address, hex columns and printable characters, building each line
 * in full before it is written; an empty range writes nothing.
 */
#include "hexdump.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "text_format.h"

namespace zelctl {

void WriteHexDump(std::ostream& out, uint32_t firstAddress, std::span<const uint8_t> bytes,
                  std::string_view indent) {
  // 20 bytes from 0x0100 give two lines, 0x0100 with 16 bytes and 0x0110 with the last 4.
  for (size_t offset = 0; offset < bytes.size(); offset += kHexDumpBytesPerLine) {
    const std::span<const uint8_t> line = bytes.subspan(offset, std::min(kHexDumpBytesPerLine, bytes.size() - offset));
    std::string text = Hex(firstAddress + static_cast<uint32_t>(offset), 4) + "  ";
    std::string printable;
    for (size_t i = 0; i < kHexDumpBytesPerLine; ++i) {
      // An extra space parts the two halves, on short lines too.
      if (i == kHexDumpBytesPerLine / 2) text += ' ';
      if (i < line.size()) {
        text += HexBytes(line.subspan(i, 1));
        text += ' ';
        const uint8_t byte = line[i];
        // Bytes outside printable ASCII become dots, so control codes never reach the terminal.
        printable += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
      } else {
        text += "   ";  // keeps the text column in place on a short last line
      }
    }
    out << indent << text << " |" << printable << "|\n";
  }
}

}  // namespace zelctl
