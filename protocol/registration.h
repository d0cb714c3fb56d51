// SPDX-License-Identifier: MIT
// The pending exchange's registration: the tiny lock that guards it and the end of it.
#pragma once

#include <atomic>

#include "frame_protocol.h"

namespace zel {

// Holds FrameProtocol::registrationLock for one scope. The lock is only ever held for a few
// field writes or one answer's copy (at most 768 bytes), so spinning is cheaper than sleeping.
class RegistrationGuard {
 public:
  explicit RegistrationGuard(std::atomic_flag& lock) : lock_(lock) {
    while (lock_.test_and_set(std::memory_order_acquire)) {
      // Spin on a plain read so the waiting core does not keep stealing the cache line.
      while (lock_.test(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    }
  }
  ~RegistrationGuard() { lock_.clear(std::memory_order_release); }
  RegistrationGuard(const RegistrationGuard&) = delete;
  RegistrationGuard& operator=(const RegistrationGuard&) = delete;

 private:
  std::atomic_flag& lock_;
};

// Forgets the record and the destination (request_encoding.cpp). Once it returns, no Decode
// writes through them.
void EndRegistration(FrameProtocol* fp);

}  // namespace zel
