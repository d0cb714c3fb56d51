// Number parsing for the command line: every number may be decimal or hexadecimal with 0x.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelctl {

// Decimal, or hexadecimal after 0x/0X. False when the text is not a whole number or exceeds max.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value);
// A non-negative number of seconds, fractions allowed ("2", "0.5").
bool ParseSeconds(std::string_view text, double& seconds);
// Eight bytes written as 16 hex digits; an optional 0x prefix and the separators ':', '-', ' ' and
// '_' between digit pairs are accepted, so "0011223344556677" and "00:11:22:33:44:55:66:77" agree.
bool ParseHexBytes8(std::string_view text, std::array<uint8_t, 8>& bytes);

}  // namespace zelctl
