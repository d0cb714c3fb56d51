// SPDX-License-Identifier: MIT
// Boards over TLS: the exported functions over a virtual board that ser2net serves from the
// documented TLS configuration (tools/ser2net/zelport-tls.yaml) on 127.0.0.1, with certificates
// made afresh by openssl. A trusted server and an admitted client certificate carry every byte;
// every refusal, either side's, fails the open with 2 within the connect bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../discovery/scoped_environment.h"
#include "board_fixture.h"
#include "listed_locations.h"
#include "ser2net_server.h"
#include "test_certificates.h"
#include "zelport.h"

namespace zel::test {
namespace {

enum class Accepter { Raw, Rfc2217 };
// Listings and failures name the accepter rather than dumping the enum's bytes.
void PrintTo(Accepter accepter, std::ostream* os) { *os << (accepter == Accepter::Raw ? "Raw" : "Rfc2217"); }

class TlsBoard : public BoardFixture, public ::testing::WithParamInterface<Accepter> {
 protected:
  void SetUp() override {
    if (!Ser2netInstalled())
      GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net); CI installs it";
    BoardFixture::SetUp();
    AddBoard({.patternMemory = true});
    ASSERT_TRUE(certificates_.Ready()) << "the openssl program could not make the test certificates";
  }

  void TearDown() override {
    BoardFixture::TearDown();
    server_.Stop();
  }

  // Serves the board with the server certificate `served` (server or elsewhere).
  void Serve(const std::string& served) {
    ASSERT_TRUE(server_.StartTls(Board().SlavePath(), certificates_.ServerFolderOf(served),
                                 certificates_.AuthFolder()))
        << server_.Failure();
  }

  std::string Location() const {
    return GetParam() == Accepter::Raw ? server_.RawLocation() : server_.TelnetLocation();
  }

  // The variables as an engineer sets them: the lab CA, their certificate and key.
  void Trust(const std::string& ca, const std::string& client) {
    ca_.emplace("ZELPORT_TLS_CA", certificates_.File(ca + ".crt").c_str());
    if (client.empty()) {
      cert_.emplace("ZELPORT_TLS_CERT", nullptr);
      key_.emplace("ZELPORT_TLS_KEY", nullptr);
    } else {
      cert_.emplace("ZELPORT_TLS_CERT", certificates_.File(client + ".crt").c_str());
      key_.emplace("ZELPORT_TLS_KEY", certificates_.File(client + ".key").c_str());
    }
  }

  void List(const std::string& location) { devices_.emplace(kListedLocationsVariable, location.c_str()); }

  TestCertificates certificates_;
  Ser2netServer server_;
  ScopedEnvironment scan_{kScanMachineVariable, "0"};
  std::optional<ScopedEnvironment> devices_, ca_, cert_, key_;
};

TEST_P(TlsBoard, TrustedServerAndAdmittedClientCarryWordsAndALargeBlock) {
  Serve("server");
  Trust("ca", "engineer1");
  List(Location());
  const ZelHandle handle = Open(0);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  uint16_t word = 0;
  ASSERT_EQ(ZelReadWord(handle, 0x0124, &word), 1) << ZelGetLastError();
  EXPECT_EQ(word, 0x0124);
  // Every byte value, Telnet's 0xFF among them, both ways in the largest exchange.
  std::vector<uint8_t> block(768);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 256);
  ASSERT_EQ(ZelWriteData(handle, 0x0400, 384, block.data()), 1) << ZelGetLastError();
  std::vector<uint8_t> back(768, 0x55);
  ASSERT_EQ(ZelReadData(handle, 0x0400, 384, back.data()), 1) << ZelGetLastError();
  EXPECT_EQ(back, block);
  EXPECT_EQ(Board().Word(0x0400 + 0x2FE), block[0x2FE] | block[0x2FF] << 8);
  // One client at a time holds for TLS too: the server's refusal inside the session and its close
  // end the second open with 2 (a close not seen would wait out the answer timeout: 10).
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
  EXPECT_EQ(ZelReadWord(handle, 0x0002, &word), 1);
  // A server stopped in the middle of the session: the next call fails with 11, not a timeout.
  server_.Stop();
  EXPECT_EQ(ZelReadWord(handle, 0x0002, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  EXPECT_EQ(ZelCloseHandle(handle), 1);
}

// ZELPORT_TLS_CA set but empty (a shell expansion that came out empty) is refused before any
// certificate is judged: it never means the system's trust store.
TEST_P(TlsBoard, EmptyCaVariableFailsTheOpen) {
  Serve("server");
  Trust("ca", "engineer1");
  ca_.reset();
  ca_.emplace("ZELPORT_TLS_CA", "");
  List(Location());
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
  EXPECT_TRUE(Board().Requests().empty());
}

// Each refusal fails the open with 2 and leaves the board untouched; none may wait out more than
// the connect and negotiation bounds (the limit here is generous: only "it does not hang" counts).
TEST_P(TlsBoard, RefusalsFailTheOpenWith2InBound) {
  struct Refusal {
    const char* what;
    const char* served;
    const char* ca;
    const char* client;
    bool plainLocation;  // a plain location to the TLS port
    const char* host;    // in place of 127.0.0.1
  };
  const Refusal refusals[] = {
      {"server signed by an untrusted CA", "server", "rogue-ca", "engineer1", false, "127.0.0.1"},
      {"server certificate for another name", "elsewhere", "ca", "engineer1", false, "127.0.0.1"},
      {"no client certificate", "server", "ca", "", false, "127.0.0.1"},
      {"client certificate of another CA", "server", "ca", "impostor", false, "127.0.0.1"},
      {"plain client on the TLS port", "server", "ca", "engineer1", true, "127.0.0.1"},
      {"CA forged with the lab CA's subject and serial number", "forged", "ca", "engineer1", false,
       "127.0.0.1"},
      {"host named only in the subject's common name", "common-name-only", "ca", "engineer1", false,
       "localhost"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    Serve(refusal.served);
    Trust(refusal.ca, refusal.client);
    std::string location = Location();
    location.replace(location.find("127.0.0.1"), 9, refusal.host);
    List(refusal.plainLocation ? (GetParam() == Accepter::Raw ? "socket://" : "rfc2217://") +
                                     location.substr(location.find("://") + 3)
                               : location);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  EXPECT_TRUE(Board().Requests().empty()) << "no refused client reached the board";
}

// A TLS client on a plain port: the server hands the client's hello to the board, which never
// answers it, so the handshake runs out the connect bound and the open fails with 2.
TEST_P(TlsBoard, TlsClientOnAPlainPortFailsTheOpenWith2) {
  ASSERT_TRUE(server_.Start(Board().SlavePath())) << server_.Failure();
  Trust("ca", "engineer1");
  const std::string plain = Location();
  List((GetParam() == Accepter::Raw ? "tls://" : "rfc2217+tls://") + plain.substr(plain.find("://") + 3));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(Accepters, TlsBoard, ::testing::Values(Accepter::Raw, Accepter::Rfc2217),
                         [](const auto& info) { return info.param == Accepter::Raw ? "Tls" : "Rfc2217Tls"; });

}  // namespace
}  // namespace zel::test
