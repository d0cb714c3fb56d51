// SPDX-License-Identifier: MIT
// rand_s draws from the system's random source (RtlGenRandom); it is declared only with this set.
#define _CRT_RAND_S
#include <stdlib.h>

#include <chrono>

#include "random_source.h"

namespace zel {

uint16_t UnpredictableSequenceStart() noexcept {
  uint16_t number = 0;
  while (number == 0) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) {
      // No random source: the clock still differs from one session to the next.
      value = static_cast<unsigned int>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    number = static_cast<uint16_t>(value ^ (value >> 16));
  }
  return number;
}

}  // namespace zel
