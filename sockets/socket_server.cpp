// SPDX-License-Identifier: MIT
// The wake-up's bytes, the same on every platform.
#include "socket_server.h"

namespace zel::sockets {

void Notify(Socket wake) {
  const uint8_t byte = 1;
  (void)Send(wake, &byte, 1);
}

void Drain(Socket wake) {
  uint8_t bytes[64];
  while (wake != kNoSocket && Receive(wake, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace zel::sockets
