// SPDX-License-Identifier: MIT
// Test helpers around connections that EnumBoard opened: one GET_VERSION exchange through the
// engine, and the orderly end of a connection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "frame_protocol.h"
#include "nfsser.h"

namespace zel::test {

// The three version bytes the board answered, or nothing when the exchange failed.
inline std::optional<std::array<uint8_t, 3>> ExchangeGetVersion(NFSSER& connection) {
  ResponseRecord record{};
  std::array<uint8_t, 3> version{};
  SetPending(&connection.engine, &record, version.data(), version.size(), connection.NextSequence());
  if (GetVersion(&connection.engine) != kRequestAnswered) return std::nullopt;
  if (record.command != wire::GET_VERSION || record.resultCode != 1) return std::nullopt;
  return version;
}

// Ends a connection as the library does: stop the reader thread, then destroy and free.
struct ConnectionCloser {
  void operator()(NFSSER* connection) const {
    connection->DisConnect();
    NFSSER::Destroy(connection);
  }
};

}  // namespace zel::test
