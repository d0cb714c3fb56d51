// SPDX-License-Identifier: MIT
// Location texts as the connection reads them.
#include "location.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

// Checks ParseLocation against a table of location texts, then against a null pointer, which must
// come out as Malformed. The loop parses each row and compares the kind first. Host, port and TLS
// are compared for the two network kinds alone, so what the Device and Malformed rows hold in
// those fields is not tested.
struct LocationCase {
  std::string text;
  LocationKind kind;
  const char* host;  // network kinds
  uint16_t port;
  // Rows without TLS leave this out and get false.
  bool tls = false;
};

TEST(ParseLocation, FormsAndMalformedTexts) {
  using K = LocationKind;
  // Several rows sit on either side of a limit: port 65535 passes and 65536 fails, port 0 fails
  // while 007 reads as 7, and a host of 255 characters passes where 256 fails. An IPv6 host needs
  // brackets, which are stripped, so [::1] must give ::1.
  const LocationCase cases[] = {
      {"/dev/ttyACM3", K::Device, "", 0},
      {"/dev/pts/7", K::Device, "", 0},
      {"COM7", K::Device, "", 0},
      {"\\\\.\\COM12", K::Device, "", 0},
      {"/tmp/a://b", K::Device, "", 0},  // "://" after a path is no scheme
      {"socket://127.0.0.1:2000", K::RawTcp, "127.0.0.1", 2000},
      {"SOCKET://board.lab:1", K::RawTcp, "board.lab", 1},
      {"rfc2217://[::1]:65535", K::Rfc2217, "::1", 65535},
      {"rfc2217://[fe80::1%eth0]:7000", K::Rfc2217, "fe80::1%eth0", 7000},
      {"rfc2217://host:007", K::Rfc2217, "host", 7},
      {"tls://board.lab:3003", K::RawTcp, "board.lab", 3003, true},
      {"TLS://[::1]:3003", K::RawTcp, "::1", 3003, true},
      {"rfc2217+tls://127.0.0.1:3004", K::Rfc2217, "127.0.0.1", 3004, true},
      {"tls://host", K::Malformed, "", 0},
      {"tls+rfc2217://host:1", K::Malformed, "", 0},
      {"socket+tls://host:1", K::Malformed, "", 0},
      {"socket://", K::Malformed, "", 0},
      {"socket://host", K::Malformed, "", 0},
      {"socket://host:", K::Malformed, "", 0},
      {"socket://host:0", K::Malformed, "", 0},
      {"socket://host:65536", K::Malformed, "", 0},
      {"socket://host:123456", K::Malformed, "", 0},
      {"socket://host:+80", K::Malformed, "", 0},
      {"socket://host:80/", K::Malformed, "", 0},
      {"socket://host:80:81", K::Malformed, "", 0},
      {"socket://:80", K::Malformed, "", 0},
      {"socket://::1:80", K::Malformed, "", 0},
      {"socket://[::1:80", K::Malformed, "", 0},
      {"socket://[::1]", K::Malformed, "", 0},
      {"socket://[::1]80", K::Malformed, "", 0},
      {"socket://[]:80", K::Malformed, "", 0},
      {"socket://[[::1]]:80", K::Malformed, "", 0},
      {"socket://a/b:80", K::Malformed, "", 0},
      {"telnet://host:23", K::Malformed, "", 0},
      {"1socket://host:23", K::Device, "", 0},  // not a scheme: a (strange) relative path
      {"/dev/tty\x01", K::Malformed, "", 0},
      {"socket://host:80\x7f", K::Malformed, "", 0},
      {"socket://" + std::string(255, 'h') + ":80", K::RawTcp, nullptr, 80},
      {"socket://" + std::string(256, 'h') + ":80", K::Malformed, "", 0},
      {"socket://" + std::string(5000, 'h') + ":80", K::Malformed, "", 0},
  };
  for (const LocationCase& c : cases) {
    const Location location = ParseLocation(c.text.c_str());
    // Cut to 40 characters, so a failure in the row with the 5000-character host prints a short
    // label.
    const std::string what = c.text.substr(0, 40);
    EXPECT_EQ(location.kind, c.kind) << what;
    if (c.kind == K::RawTcp || c.kind == K::Rfc2217) {
      // A null host in the table stands for 255 letters h, the longest host that the rows expect
      // to be accepted.
      EXPECT_EQ(std::string(location.host), c.host != nullptr ? std::string(c.host) : std::string(255, 'h'))
          << what;
      EXPECT_EQ(location.port, c.port) << what;
      EXPECT_EQ(location.tls, c.tls) << what;
    }
  }
  EXPECT_EQ(ParseLocation(nullptr).kind, K::Malformed);
}

}  // namespace
}  // namespace zel
