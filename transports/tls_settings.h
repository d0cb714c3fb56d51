// SPDX-License-Identifier: MIT
// The TLS variables as every backend reads them, at each open. ZELPORT_TLS_CA unset means the
// system's trust store; set but empty (a shell expansion that came out empty) is an error, never
// the system's store. ZELPORT_TLS_CERT and ZELPORT_TLS_KEY empty count as unset: no client
// certificate is presented, and a server that wants one refuses the session.
#pragma once

#include "tls_session.h"

namespace zel {

struct TlsSettings {
  const char* caFile = nullptr;  // null: the system's trust store
  const char* certificate = nullptr;
  const char* key = nullptr;
};

// The variables as they are now; false with `failure` set when they cannot be used as they are.
bool ReadTlsSettings(TlsSettings& settings, TlsFailure& failure);

}  // namespace zel
