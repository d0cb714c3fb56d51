// Block reads and writes of any length, split into exchanges of at most 384 words (the most one
// ZelReadData or ZelWriteData carries), with a progress bar for long transfers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "zelport.h"

namespace zelctl {

inline constexpr uint16_t kWordsPerExchange = 384;
inline constexpr uint32_t kMemoryBytes = 0x2400;  // the chip's memory, 0x0000 to 0x23FF

// bytes.size() must be even; the address is a byte address. False, with the failed call printed
// on err, when an exchange fails; the bytes before it have been transferred.
bool ReadBlock(ZelHandle board, uint32_t address, std::span<uint8_t> bytes, std::ostream& err);
bool WriteBlock(ZelHandle board, uint32_t address, std::span<const uint8_t> bytes, std::ostream& err);

}  // namespace zelctl
