// SPDX-License-Identifier: MIT
// What the connection tests share: a connection that is stopped and freed when the test ends, and
// a wait for a condition that must come.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "nfsser.h"

namespace zel::test {

struct Destroyer {
  void operator()(NFSSER* connection) const {
    connection->DisConnect();
    NFSSER::Destroy(connection);
  }
};
using Connection = std::unique_ptr<NFSSER, Destroyer>;

inline Connection MakeConnection() { return Connection(NFSSER::Create(0)); }
inline Connection MakeConnection(const SerialPlatform& platform) {
  return Connection(NFSSER::Create(0, platform));
}

// Waits for a condition that must come; only a hang fails it.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zel::test
