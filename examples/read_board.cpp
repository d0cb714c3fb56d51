// SPDX-License-Identifier: MIT
// Opens the first board from C++ (zelport.hpp, C++17 or later): its facts, a few words, the
// protect entry 0 and one streamed snapshot. The board closes, and its stream stops, by scope.
#include <zelport.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  try {
    zel::Board board = zel::Board::open(0);
    std::printf("board %d: id %d, firmware 0x%03X\n", board.index(), board.id(), board.firmware_version());

    std::uint16_t words[4] = {};
    board.read_words(0x0100, words);
    std::printf("words at 0x0100: %04X %04X %04X %04X\n", words[0], words[1], words[2], words[3]);

    const zel::ProtectEntry entry = board.read_protect(0);
    std::printf("protect entry 0: %02X %02X ... %02X\n", entry[0], entry[1], entry[7]);

    {
      const zel::AutoTransfer stream = board.auto_transfer(100);  // stopped at the closing brace
      std::optional<zel::Snapshot> snapshot;
      for (int tries = 0; !snapshot && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        snapshot = board.snapshot();
      }
      if (snapshot)
        std::printf("snapshot: MFR 0x%016llX\n", static_cast<unsigned long long>(snapshot->mfr_value()));
    }

    // The form that throws nothing: the code comes back in a std::error_code.
    std::error_code ec;
    board.read_word(0x0101, ec);  // odd: refused
    std::printf("reading 0x0101: %s (%s)\n", zel::error_name(static_cast<std::uint32_t>(ec.value())),
                ec.message().c_str());
    return 0;
  } catch (const zel::Error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
