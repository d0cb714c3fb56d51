// Small text helpers shared by the commands: hex numbers, byte strings, versions, JSON strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelctl {

// "0x" and at least `digits` upper-case hex digits.
std::string Hex(uint32_t value, int digits);
// Two hex digits per byte, separated by `separator` (none when it is '\0').
std::string HexBytes(std::span<const uint8_t> bytes, char separator = ' ');
// The library version that ZelGetVersion packs as (major << 8) | (minor << 4) | patch.
std::string LibraryVersionText(int32_t packed);
// A JSON string literal, quotes included.
std::string JsonQuoted(std::string_view text);

}  // namespace zelctl
