// SPDX-License-Identifier: MIT
#include "board_rules.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace zel {
namespace {

constexpr std::string_view kIdSeparators = "\\#&";
constexpr std::string_view kVendorPrefix = "VID_";
constexpr std::string_view kProductPrefix = "PID_";
constexpr std::string_view kComMarker = "(COM";

}  // namespace

bool HasBoardIdTokens(std::string_view instanceId) {
  // Both fields start empty for each device; a later token of a kind replaces an earlier one.
  std::string_view vendor;
  std::string_view product;
  size_t pos = 0;
  while (pos < instanceId.size()) {
    pos = instanceId.find_first_not_of(kIdSeparators, pos);
    if (pos == std::string_view::npos) break;
    size_t end = instanceId.find_first_of(kIdSeparators, pos);
    if (end == std::string_view::npos) end = instanceId.size();
    const std::string_view token = instanceId.substr(pos, end - pos);
    if (token.starts_with(kVendorPrefix)) {
      vendor = token;
    } else if (token.starts_with(kProductPrefix)) {
      product = token;
    }
    pos = end;
  }
  // Tokens are compared whole, so one of 200 characters or more (longer than any instance ID the
  // platform allows) never matches; being the later of its kind, it still replaces the earlier.
  return vendor == kBoardVendorToken && product == kBoardProductToken;
}

bool HasBoardDriver(std::string_view service, std::string_view setupClass) {
  return service == kBoardService && setupClass == kBoardSetupClass;
}

std::optional<uint64_t> PortNumberInFriendlyName(std::string_view friendlyName) {
  const size_t marker = friendlyName.find(kComMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  // strtoull rather than strtoul: the same rules, but 64 bits wide on every platform, so a
  // number reads the same under Windows' 32-bit long as here.
  const std::string digits(friendlyName.substr(marker + kComMarker.size()));
  const char* begin = digits.c_str();
  char* end = nullptr;
  const unsigned long long value = std::strtoull(begin, &end, 10);
  if (end == begin) return std::nullopt;  // no digit at all, as in "(COM)" or "(COM x)"
  return static_cast<uint64_t>(value);
}

std::optional<uint32_t> BoardPortNumber(const DeviceRecord& device) {
  if (!device.instanceId || !HasBoardIdTokens(*device.instanceId)) return std::nullopt;
  if (!device.service || !device.setupClass) return std::nullopt;
  if (!HasBoardDriver(*device.service, *device.setupClass)) return std::nullopt;
  if (!device.friendlyName) return std::nullopt;
  const std::optional<uint64_t> number = PortNumberInFriendlyName(*device.friendlyName);
  // The number is kept whole: cut to 8 bits it would name another port (COM300 would become
  // COM44). Beyond 32 bits no platform has a port, and a negative number such as "-5" lands
  // there through the unsigned conversion.
  if (!number || *number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

std::string ComDevicePath(uint32_t portNumber) { return "\\\\.\\COM" + std::to_string(portNumber); }

}  // namespace zel
