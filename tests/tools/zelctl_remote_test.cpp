// SPDX-License-Identifier: MIT
// zelctl against boards on another machine: a zelsim board that ser2net serves on 127.0.0.1 from
// the documented configurations. zelctl sees only the library's codes, so the reasons it names
// come from looking at the location itself; these tests hold it to the words a person needs.
#include <signal.h>
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "../api/ser2net_server.h"
#include "../api/test_certificates.h"
#include "zelctl_runner.h"

namespace zeltest {
namespace {

using ::testing::HasSubstr;
using zel::test::Ser2netServer;

class ZelctlRemote : public testing::Test {
 protected:
  void SetUp() override {
    if (!zel::test::Ser2netInstalled()) GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    ASSERT_TRUE(zelsim_.started());
    ASSERT_TRUE(zelsim_.ReadLine(device_)) << "zelsim printed no path";
  }
  void TearDown() override {
    server_.Stop();
    unsetenv("ZELPORT_TLS_CA");
    unsetenv("ZELPORT_TLS_CERT");
    unsetenv("ZELPORT_TLS_KEY");
    zelsim_.Signal(SIGTERM);
    zelsim_.Wait();
  }

  static std::string AddressOf(const std::string& location) {
    return location.substr(location.find("://") + 3);
  }

  BackgroundProcess zelsim_{{ZELSIM_PATH}, true};
  std::string device_;
  Ser2netServer server_;
};

// The documented server keeps one client: a second zelctl is told who has the board, and the
// first one's watch goes on.
TEST_F(ZelctlRemote, ASecondClientIsToldTheBoardIsInUseWhileTheFirstGoesOn) {
  ASSERT_TRUE(server_.Start(device_)) << server_.Failure();
  for (const std::string& location : {server_.RawLocation(), server_.TelnetLocation()}) {
    SCOPED_TRACE(location);
    BackgroundProcess holder({ZELCTL_PATH, "--port", location, "watch"});
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line));
    const ProcessResult second = Zelctl({"--port", location, "info"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.err, HasSubstr("in use by another client at " + AddressOf(location)));
    EXPECT_THAT(second.err, HasSubstr("(error 2, ZEL_ERR_OPEN_FAILED)"));
    ASSERT_TRUE(holder.ReadLine(line)) << "the first client's watch goes on";
    holder.Signal(SIGINT);
    EXPECT_EQ(holder.Wait(), 0);
  }
}

// A server that kicks the old user: the session taken over is said to be ended by the server.
TEST_F(ZelctlRemote, ASessionTakenOverIsSaidToBeEndedByTheServer) {
  ASSERT_TRUE(server_.StartWithOptions(device_, "chardelay: false")) << server_.Failure();
  BackgroundProcess holder({ZELCTL_PATH, "--port", server_.RawLocation(), "watch"}, true);
  std::string line;
  // Once the first snapshot is shown, the watch holds the board.
  while (line.find("first snapshot") == std::string::npos) ASSERT_TRUE(holder.ReadLine(line));
  EXPECT_EQ(Zelctl({"--port", server_.RawLocation(), "info"}).exitCode, 0);
  // Everything the watch says up to its end (the pipe's end), then its exit.
  std::string said;
  while (holder.ReadLine(line)) said += line + "\n";
  EXPECT_NE(holder.Wait(), 0);
  EXPECT_THAT(said, HasSubstr("the server at " + AddressOf(server_.RawLocation()) + " ended the session"));
}

// Each TLS refusal is named.
TEST_F(ZelctlRemote, TlsRefusalsAreNamed) {
  zel::test::TestCertificates certificates;
  ASSERT_TRUE(certificates.Ready());
  struct Case {
    const char* served;  // server, elsewhere, or "" for the plain documented server
    const char* ca;
    const char* client;
    bool plainClient;
    const char* reason;
  };
  const Case cases[] = {
      {"server", "rogue-ca", "engineer1", false, "untrusted certificate"},
      {"elsewhere", "ca", "engineer1", false, "name mismatch"},
      {"server", "ca", "", false, "no client certificate"},
      {"server", "ca", "impostor", false, "client certificate refused"},
      {"server", "ca", "engineer1", true, "speaks TLS"},
      {"", "ca", "engineer1", false, "handshake failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const bool tlsServer = c.served[0] != '\0';
    ASSERT_TRUE(tlsServer ? server_.StartTls(device_, certificates.ServerFolderOf(c.served),
                                             certificates.AuthFolder())
                          : server_.Start(device_))
        << server_.Failure();
    setenv("ZELPORT_TLS_CA", certificates.File(std::string(c.ca) + ".crt").c_str(), 1);
    if (c.client[0] != '\0') {
      setenv("ZELPORT_TLS_CERT", certificates.File(std::string(c.client) + ".crt").c_str(), 1);
      setenv("ZELPORT_TLS_KEY", certificates.File(std::string(c.client) + ".key").c_str(), 1);
    } else {
      unsetenv("ZELPORT_TLS_CERT");
      unsetenv("ZELPORT_TLS_KEY");
    }
    const std::string address = AddressOf(server_.RawLocation());
    const bool tlsClient = !(tlsServer && c.plainClient);  // a plain server gets a TLS client
    const std::string location = (tlsClient ? "tls://" : "socket://") + address;
    const ProcessResult result = Zelctl({"--port", location, "info"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(c.reason));
    EXPECT_THAT(result.err, HasSubstr("(error 2, ZEL_ERR_OPEN_FAILED)"));
  }
  // Trusted both ways, the board answers.
  ASSERT_TRUE(server_.StartTls(device_, certificates.ServerFolderOf("server"), certificates.AuthFolder()))
      << server_.Failure();
  setenv("ZELPORT_TLS_CA", certificates.File("ca.crt").c_str(), 1);
  setenv("ZELPORT_TLS_CERT", certificates.File("engineer1.crt").c_str(), 1);
  setenv("ZELPORT_TLS_KEY", certificates.File("engineer1.key").c_str(), 1);
  const ProcessResult admitted = Zelctl({"--port", server_.RawLocation(), "info"});
  EXPECT_EQ(admitted.exitCode, 0) << admitted.err;
}

}  // namespace
}  // namespace zeltest
