// SPDX-License-Identifier: MIT
// The TLS variables as every backend reads them: what each value means, and the text a user sees
// for the one refused.
#include "tls_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../discovery/scoped_environment.h"

namespace zel {
namespace {

using test::ScopedEnvironment;

TEST(TlsSettings, EachValueMeansWhatTheHeaderSays) {
  struct Case {
    const char* what;
    const char* ca;  // null: unset
    const char* certificate;
    const char* key;
    bool usable;
    const char* caFile;  // as read; null: the system's trust store
    const char* certificateFile;
    const char* keyFile;
  };
  const Case cases[] = {
    {"nothing set", nullptr, nullptr, nullptr, true, nullptr, nullptr, nullptr},
    {"all three set", "/lab/ca.crt", "/lab/me.crt", "/lab/me.key", true, "/lab/ca.crt", "/lab/me.crt",
     "/lab/me.key"},
#if !defined(_WIN32)  // Windows cannot hold a variable set to ""; unset is tested above
    {"certificate and key empty: none presented", "/lab/ca.crt", "", "", true, "/lab/ca.crt", nullptr,
     nullptr},
    {"CA set but empty", "", "/lab/me.crt", "/lab/me.key", false, nullptr, nullptr, nullptr},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnvironment ca("ZELPORT_TLS_CA", c.ca);
    const ScopedEnvironment certificate("ZELPORT_TLS_CERT", c.certificate);
    const ScopedEnvironment key("ZELPORT_TLS_KEY", c.key);
    TlsSettings settings;
    TlsFailure failure = TlsFailure::None;
    ASSERT_EQ(ReadTlsSettings(settings, failure), c.usable);
    if (!c.usable) {
      // Never the system's store, and never "cannot be read", which would send the user to the file.
      EXPECT_EQ(failure, TlsFailure::CaEmpty);
      EXPECT_NE(std::string(TlsFailureText(failure)).find("ZELPORT_TLS_CA is set but empty"),
                std::string::npos)
          << TlsFailureText(failure);
      continue;
    }
    EXPECT_EQ(failure, TlsFailure::None);
    for (const auto& [read, wanted] :
         {std::pair{settings.caFile, c.caFile}, std::pair{settings.certificate, c.certificateFile},
          std::pair{settings.key, c.keyFile}}) {
      EXPECT_EQ(std::string(read != nullptr ? read : "(null)"),
                std::string(wanted != nullptr ? wanted : "(null)"));
    }
  }
}

}  // namespace
}  // namespace zel
