// SPDX-License-Identifier: MIT
#include "tls_settings.h"

#include <cstdlib>

namespace zel {
namespace {

// Returns the argument itself, not a copy.
const char* NonEmpty(const char* value) { return value != nullptr && value[0] != '\0' ? value : nullptr; }

}  // namespace

bool ReadTlsSettings(TlsSettings& settings, TlsFailure& failure) {
  const char* ca = std::getenv("ZELPORT_TLS_CA");
  // Checked before any field is written, so failure leaves `settings` untouched.
  if (ca != nullptr && ca[0] == '\0') {
    failure = TlsFailure::CaEmpty;
    return false;
  }
  // The fields borrow the environment's own strings; a later setenv can invalidate them.
  settings.caFile = ca;
  settings.certificate = NonEmpty(std::getenv("ZELPORT_TLS_CERT"));
  settings.key = NonEmpty(std::getenv("ZELPORT_TLS_KEY"));
  return true;
}

}  // namespace zel
