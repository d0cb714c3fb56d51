// SPDX-License-Identifier: MIT
// The host-name rule of the TLS server check, as one table. Where OpenSSL is at hand the same
// table is run through OpenSSL's own host check with the flags the OpenSSL backend sets, on a
// certificate made here for each row: both backends must judge every row alike.
// Windows runs this table against the same rule under wine (scripts/windows-test.sh).
#include "certificate_name.h"
#include "tls_session.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#if defined(ZEL_TEST_OPENSSL)
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

namespace zel {
namespace {

struct NameCase {
  std::string_view certificateName;  // one DNS name of the subjectAltName
  std::string_view host;
  bool matches;
};

using namespace std::string_view_literals;

const NameCase kNameCases[] = {
    {"rack1.lab", "rack1.lab", true},
    {"RACK1.Lab", "rack1.LAB", true},
    {"rack1.lab", "rack2.lab", false},
    {"rack1.lab", "rack1.lab.example", false},
    {"rack1.lab", "a.rack1.lab", false},
    {"localhost", "localhost", true},
    {"my_rack.lab", "my_rack.lab", true},
    // A wildcard over a single label would take in a whole top-level domain.
    {"*.lab", "rack1.lab", false},
    {"*.com", "example.com", false},
    {"*", "lab", false},
    // The sound wildcard: the whole leftmost label, two labels or more after it, one label covered.
    {"*.rack.lab", "a.rack.lab", true},
    {"*.rack.lab", "Board-7.RACK.lab", true},
    {"*.rack.lab", "xn--bcher-kva.rack.lab", true},
    {"*.rack.lab", "rack.lab", false},
    {"*.rack.lab", "b.a.rack.lab", false},
    {"*.rack.lab", "a_b.rack.lab", false},
    // Partial and misplaced wildcards count for nothing.
    {"a*.rack.lab", "ab.rack.lab", false},
    {"*a.rack.lab", "ba.rack.lab", false},
    {"a.*.lab", "a.b.lab", false},
    {"*.*.lab", "a.b.lab", false},
    {"**.rack.lab", "a.rack.lab", false},
    {"*.rack_1.lab", "a.rack_1.lab", false},
    {"*.-rack.lab", "a.-rack.lab", false},
    // An absolute name (one trailing dot) names the same host; "." alone or ".." names none.
    {"rack1.lab", "rack1.lab.", true},
    {"*.rack.lab", "a.rack.lab.", true},
    {"rack1.lab.", "rack1.lab", false},
    {"rack1.lab", "rack1.lab..", false},
    {"rack1.lab", ".", false},
    {"rack1.lab", "rack2.lab.", false},
    // Malformed names and hosts.
    {"", "rack1.lab", false},
    {"rack1.lab", "", false},
    {"rack1.lab\0.evil.example"sv, "rack1.lab", false},
    {"rack1.lab", "rack1.lab\0.evil.example"sv, false},
};

std::string Printable(std::string_view text) {
  std::string shown;
  for (const char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

TEST(CertificateName, OneRuleForEveryBackend) {
  for (const NameCase& row : kNameCases) {
    EXPECT_EQ(DnsNameMatchesHost(row.certificateName, row.host), row.matches)
        << "name " << Printable(row.certificateName) << ", host " << Printable(row.host);
  }
}

#if defined(ZEL_TEST_OPENSSL)
// A certificate that names `dnsName` in its subjectAltName, or only `commonName` in its subject.
X509* CertificateNaming(std::string_view dnsName, const char* commonName) {
  X509* certificate = X509_new();
  X509_NAME* subject = X509_get_subject_name(certificate);
  if (commonName != nullptr) {
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return certificate;
  }
  GENERAL_NAMES* names = GENERAL_NAMES_new();
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  ASN1_STRING_set(text, dnsName.data(), static_cast<int>(dnsName.size()));
  GENERAL_NAME_set0_value(name, GEN_DNS, text);
  sk_GENERAL_NAME_push(names, name);
  X509_add1_ext_i2d(certificate, NID_subject_alt_name, names, 0, 0);
  GENERAL_NAMES_free(names);
  return certificate;
}

// The flags tls_session_openssl.cpp gives OpenSSL's host check.
constexpr unsigned kBackendFlags = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;

TEST(CertificateName, OpenSslJudgesTheTableAlike) {
  for (const NameCase& row : kNameCases) {
    X509* certificate = CertificateNaming(row.certificateName, nullptr);
    // The backend hands OpenSSL the host as HostNameToCheck gives it, and refuses what it refuses.
    std::string_view host;
    const bool checked = HostNameToCheck(row.host, host);
    EXPECT_EQ(checked && X509_check_host(certificate, host.data(), host.size(), kBackendFlags, nullptr) == 1,
              row.matches)
        << "name " << Printable(row.certificateName) << ", host " << Printable(row.host);
    X509_free(certificate);
  }
  // The subject's common name never counts.
  X509* commonNameOnly = CertificateNaming({}, "rack1.lab");
  EXPECT_NE(X509_check_host(commonNameOnly, "rack1.lab", 0, kBackendFlags, nullptr), 1);
  X509_free(commonNameOnly);
}
#endif

TEST(CertificateName, HostNameToCheckDropsOneTrailingDot) {
  struct Row {
    std::string_view host;
    bool accepted;
    std::string_view name;
  };
  const Row rows[] = {
      {"a.rack.lab", true, "a.rack.lab"},
      {"a.rack.lab.", true, "a.rack.lab"},
      {"localhost.", true, "localhost"},
      {"a.rack.lab..", false, {}},
      {".", false, {}},
      {"..", false, {}},
  };
  for (const Row& row : rows) {
    std::string_view name;
    EXPECT_EQ(HostNameToCheck(row.host, name), row.accepted) << row.host;
    if (row.accepted) {
      EXPECT_EQ(name, row.name) << row.host;
    }
  }
}

// A host no certificate can name is refused before the handshake touches the socket, in words
// that say why.
TEST(CertificateName, HandshakeRefusesAHostThatNamesNothing) {
  for (const char* host : {".", "a.rack.lab.."}) {
    TcpSocket unconnected;
    TlsFailure failure = TlsFailure::None;
    EXPECT_EQ(StartTls(unconnected, host, 1000, failure), nullptr) << host;
    if (failure == TlsFailure::NotBuilt) GTEST_SKIP() << "this build has no TLS";
    EXPECT_EQ(failure, TlsFailure::HostNotAName) << host;
    EXPECT_NE(std::string(TlsFailureText(failure)).find("ending in \"..\""), std::string::npos);
  }
}

}  // namespace
}  // namespace zel
