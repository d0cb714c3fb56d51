/*
 * Moves a byte range between a caller's span and a board, one exchange after another. ReadBlock
 * and WriteBlock differ in the library call they hand to Transfer as a lambda; Transfer owns the
 * loop, the progress bar and the error message. The first failure ends the loop, and an empty span
 * succeeds without any exchange.
 */
#include "block_transfer.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "error_text.h"
#include "progress_bar.h"
#include "terminal.h"
#include "text_format.h"

namespace zelctl {
namespace {

// Transfers this many exchanges or more show a progress bar (on a terminal only); shorter ones
// end before a bar would be worth reading.
constexpr size_t kProgressMinExchanges = 4;

std::string BlockCall(const char* function, uint32_t address, uint16_t words) {
  return std::string(function) + "(" + Hex(address, 4) + ", " + std::to_string(words) + " words)";
}

template <typename Exchange>
bool Transfer(const char* function, const char* label, uint32_t address, size_t byteCount, std::ostream& err,
              Exchange exchange) {
  const size_t bytesPerExchange = size_t{kWordsPerExchange} * 2;
  // Rounds up so that a short last piece counts: 1000 bytes give (1000 + 767) / 768 = 2 exchanges.
  const size_t exchanges = (byteCount + bytesPerExchange - 1) / bytesPerExchange;
  ProgressBar progress(exchanges >= kProgressMinExchanges && IsTerminal(stderr), label, byteCount);
  for (size_t done = 0; done < byteCount; done += bytesPerExchange) {
    // The last exchange carries what is left: of 1000 bytes, 384 words go first, then 232 / 2 =
    // 116.
    const auto words = static_cast<uint16_t>(std::min(bytesPerExchange, byteCount - done) / 2);
    const uint32_t chunkAddress = address + static_cast<uint32_t>(done);
    // The block functions take 16-bit addresses; a wider one would wrap onto another address.
    if (chunkAddress > 0xFFFF || exchange(static_cast<uint16_t>(chunkAddress), words, done) != 1) {
      progress.Finish();
      // The range test short-circuits the exchange, so in this case no library call was made and
      // there is no library error to print.
      if (chunkAddress > 0xFFFF) {
        err << "zelctl: address " << Hex(chunkAddress, 4) << " lies beyond the board's address space\n";
      } else {
        PrintLibraryFailure(err, BlockCall(function, chunkAddress, words));
      }
      return false;
    }
    progress.Update(done + size_t{words} * 2);
  }
  return true;
}

}  // namespace

bool ReadBlock(ZelHandle board, uint32_t address, std::span<uint8_t> bytes, std::ostream& err) {
  return Transfer("ZelReadData", "reading", address, bytes.size(), err,
                  [&](uint16_t chunkAddress, uint16_t words, size_t offset) {
                    return ZelReadData(board, chunkAddress, words, bytes.data() + offset);
                  });
}

bool WriteBlock(ZelHandle board, uint32_t address, std::span<const uint8_t> bytes, std::ostream& err) {
  return Transfer("ZelWriteData", "writing", address, bytes.size(), err,
                  [&](uint16_t chunkAddress, uint16_t words, size_t offset) {
                    return ZelWriteData(board, chunkAddress, words, bytes.data() + offset);
                  });
}

}  // namespace zelctl
