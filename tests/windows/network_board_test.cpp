// SPDX-License-Identifier: MIT
// Boards on another machine, from the Windows DLL's code under wine: a zelsim board that ser2net
// serves on 127.0.0.1 through its plain TCP and telnet(rfc2217) accepters, reached over Winsock
// as listed locations. scripts/windows-test.sh starts board and server and passes them in
//   ZEL_WINE_NETWORK_BOARD="/path/board.ctl"   the board's control channel
//   ZEL_WINE_NETWORK_LOCATIONS="socket://127.0.0.1:P;rfc2217://127.0.0.1:Q"
// and, for TLS, a second board that ser2net serves from its documented TLS configuration with
// certificates made afresh by openssl (the client's key is RSA, as docs/lab.md makes it)
//   ZEL_WINE_TLS_BOARD, ZEL_WINE_TLS_LOCATIONS="tls://127.0.0.1:P;rfc2217+tls://127.0.0.1:Q"
//   ZEL_WINE_TLS_FILES="Z:\\...\\"   ca.crt, rogue-ca.crt, client.crt, client.key in that folder
//   ZEL_WINE_TLS_ATTACKS="tls://127.0.0.1:R;tls://localhost:S"   accepters of the same board that
//     present a chain ending at a CA forged with the lab CA's subject and serial number, and a
//     certificate naming localhost only in its subject's common name
//   ZEL_WINE_TLS_FRONT="tls://127.0.0.1:T"   a TLS server in front of the plain board that ends
//     the session (close_notify, then the connection) once the file ZEL_WINE_TLS_FRONT_STOP
//     appears, and removes the file when it has
// without them these tests are skipped.
#include <gtest/gtest.h>

#include <stdlib.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "remote_board.h"
#include "zelport.h"

namespace zel::wintest {
namespace {

std::vector<std::string> NetworkLocations(const char* variable = "ZEL_WINE_NETWORK_LOCATIONS") {
  std::vector<std::string> locations;
  const char* text = std::getenv(variable);
  std::stringstream entries(text != nullptr ? text : "");
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    if (!entry.empty()) locations.push_back(entry);
  }
  return locations;
}

class WineNetworkBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* control = std::getenv("ZEL_WINE_NETWORK_BOARD");
    locations_ = NetworkLocations();
    if (control == nullptr || locations_.empty()) {
      GTEST_SKIP()
          << "no board behind ser2net: scripts/windows-test.sh provides one (ZEL_WINE_NETWORK_BOARD)";
    }
    board_ = std::make_unique<RemoteBoard>(RemoteBoardInfo{0, control});
    _putenv_s("ZELPORT_SCAN", "0");
  }

  void TearDown() override {
    _putenv_s("ZELPORT_SCAN", "");
    _putenv_s("ZELPORT_DEVICES", "");
    if (board_) board_->Ok("clear-script");
  }

  // Lists only `location` and opens it. ser2net lets the board's device go a moment after the
  // previous client left and turns a client of its other accepter away until then.
  ZelHandle OpenAt(const std::string& location) {
    _putenv_s("ZELPORT_DEVICES", location.c_str());
    ZelHandle handle = ZelOpenHandle(0);
    for (int attempt = 0; attempt < 100 && handle == ZEL_INVALID_HANDLE; ++attempt) {
      Sleep(50);
      handle = ZelOpenHandle(0);
    }
    EXPECT_NE(handle, ZEL_INVALID_HANDLE) << location << ": LastError " << ZelGetLastError();
    return handle;
  }

  std::vector<std::string> locations_;
  std::unique_ptr<RemoteBoard> board_;
};

TEST_F(WineNetworkBoard, WordsBlocksAndATimeoutOverBothAccepters) {
  std::vector<uint8_t> block(768);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  const uint8_t awkward[] = {0xFF, 0xFF, 0x0D, 0x0A, 0x00, 0xFF, 0x0D, 0x00, 0x0A, 0xFF};
  for (size_t at : {0u, 383u, 758u}) std::copy(std::begin(awkward), std::end(awkward), block.begin() + at);

  for (const std::string& location : locations_) {
    _putenv_s("ZELPORT_DEVICES", location.c_str());
    EXPECT_EQ(ZelCountDevice(), 1) << location;
    board_->ClearRequests();
    const ZelHandle handle = OpenAt(location);
    ASSERT_NE(handle, ZEL_INVALID_HANDLE);
    board_->SetWord(0x0300, 0xA55A);
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0x0300, &word), 1) << location;
    EXPECT_EQ(word, 0xA55A) << location;
    EXPECT_EQ(ZelWriteWord(handle, 0x0302, 0xFFFF), 1) << location;
    EXPECT_EQ(board_->Word(0x0302), 0xFFFF) << location;

    ASSERT_EQ(ZelWriteData(handle, 0x0400, 384, block.data()), 1) << location << ": " << ZelGetLastError();
    std::vector<uint8_t> back(768, 0x55);
    ASSERT_EQ(ZelReadData(handle, 0x0400, 384, back.data()), 1) << location << ": " << ZelGetLastError();
    EXPECT_EQ(back, block) << location;

    // No answer: the timeout, and the recovery that the late answer completes.
    const uint16_t sequence = board_->NextSequence();
    board_->Ok("fault silent");
    board_->Ok("fault noise late=0x01:" + std::to_string(sequence) + ":010000");
    ZelSetTimeOutMs(handle, 50);
    EXPECT_EQ(ZelReadWord(handle, 0x0000, &word), 0) << location;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_TIMEOUT) << location;
    // The handle is link-lost from then on.
    EXPECT_EQ(ZelReadWord(handle, 0x0000, &word), 0) << location;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST) << location;
    EXPECT_EQ(ZelCloseHandle(handle), 1) << location;
  }
}

// The DLL's SChannel session against ser2net's TLS accepters: the server verified against the CA
// file, the client certificate presented, every byte value through in both directions.
class WineTlsBoard : public WineNetworkBoard {
 protected:
  void SetUp() override {
    const char* control = std::getenv("ZEL_WINE_TLS_BOARD");
    const char* files = std::getenv("ZEL_WINE_TLS_FILES");
    locations_ = NetworkLocations("ZEL_WINE_TLS_LOCATIONS");
    if (control == nullptr || files == nullptr || locations_.empty()) {
      GTEST_SKIP() << "no board behind ser2net's TLS accepters: scripts/windows-test.sh provides one "
                      "(ZEL_WINE_TLS_BOARD)";
    }
    files_ = files;
    board_ = std::make_unique<RemoteBoard>(RemoteBoardInfo{0, control});
    _putenv_s("ZELPORT_SCAN", "0");
    Trust("ca.crt", true);
  }

  void TearDown() override {
    for (const char* name : {"ZELPORT_TLS_CA", "ZELPORT_TLS_CERT", "ZELPORT_TLS_KEY"}) _putenv_s(name, "");
    WineNetworkBoard::TearDown();
  }

  void Trust(const std::string& ca, bool withClientCertificate) {
    _putenv_s("ZELPORT_TLS_CA", (files_ + ca).c_str());
    _putenv_s("ZELPORT_TLS_CERT", withClientCertificate ? (files_ + "client.crt").c_str() : "");
    _putenv_s("ZELPORT_TLS_KEY", withClientCertificate ? (files_ + "client.key").c_str() : "");
  }

  std::string files_;
};

TEST_F(WineTlsBoard, TrustedServerCarriesWordsAndALargeBlock) {
  std::vector<uint8_t> block(768);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 256);
  for (const std::string& location : locations_) {
    const ZelHandle handle = OpenAt(location);
    ASSERT_NE(handle, ZEL_INVALID_HANDLE);
    board_->SetWord(0x0300, 0xA55A);
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0x0300, &word), 1) << location << ": " << ZelGetLastError();
    EXPECT_EQ(word, 0xA55A) << location;
    ASSERT_EQ(ZelWriteData(handle, 0x0400, 384, block.data()), 1) << location << ": " << ZelGetLastError();
    std::vector<uint8_t> back(768, 0x55);
    ASSERT_EQ(ZelReadData(handle, 0x0400, 384, back.data()), 1) << location << ": " << ZelGetLastError();
    EXPECT_EQ(back, block) << location;
    EXPECT_EQ(board_->Word(0x0400 + 0x2FE), block[0x2FE] | block[0x2FF] << 8) << location;
    EXPECT_EQ(ZelCloseHandle(handle), 1) << location;
  }
}

// Each refusal fails the open with 2; none reaches the board.
TEST_F(WineTlsBoard, RefusalsFailTheOpenWith2) {
  struct Refusal {
    const char* what;
    const char* ca;
    bool clientCertificate;
    const char* host;  // in place of 127.0.0.1
  };
  // The server's certificate names 127.0.0.1 alone (and localhost in its common name, which does
  // not count).
  const Refusal refusals[] = {
      {"server signed by a CA other than ZELPORT_TLS_CA", "rogue-ca.crt", true, "127.0.0.1"},
      {"no client certificate", "ca.crt", false, "127.0.0.1"},
      {"server certificate for another name", "ca.crt", true, "localhost"},
  };
  // The attackers' accepters, with the lab CA trusted and the client certificate at hand.
  for (const std::string& attack : NetworkLocations("ZEL_WINE_TLS_ATTACKS")) {
    SCOPED_TRACE(attack);
    Trust("ca.crt", true);
    _putenv_s("ZELPORT_DEVICES", attack.c_str());
    EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
  }
  board_->ClearRequests();
  for (const std::string& location : locations_) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(location + ": " + refusal.what);
      Trust(refusal.ca, refusal.clientCertificate);
      const size_t at = location.find("127.0.0.1");
      _putenv_s("ZELPORT_DEVICES", (location.substr(0, at) + refusal.host + location.substr(at + 9)).c_str());
      EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
      EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
    }
  }
  // A TLS client on ser2net's plain accepter gets no TLS answer.
  for (const std::string& plain : NetworkLocations()) {
    SCOPED_TRACE(plain);
    Trust("ca.crt", true);
    const bool telnet = plain.rfind("rfc2217://", 0) == 0;
    _putenv_s("ZELPORT_DEVICES",
              ((telnet ? "rfc2217+tls://" : "tls://") + plain.substr(plain.find("://") + 3)).c_str());
    EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
  }
  EXPECT_TRUE(board_->Requests().empty()) << "no refused client reached the board";
}

// A second client is turned away inside the session, as ser2net does: the server's close is the end
// of the stream, so the open fails with 2 (not a timeout's 10), over both accepters. ser2net sends
// its line and close_notify and keeps the connection open: only the close_notify ends the stream.
TEST_F(WineTlsBoard, SecondClientIsTurnedAwayWith2) {
  for (const std::string& location : locations_) {
    SCOPED_TRACE(location);
    const ZelHandle handle = OpenAt(location);
    ASSERT_NE(handle, ZEL_INVALID_HANDLE);
    EXPECT_EQ(ZelOpenHandle(0), ZEL_INVALID_HANDLE);
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED);
    uint16_t word = 0;
    EXPECT_EQ(ZelReadWord(handle, 0x0300, &word), 1) << ZelGetLastError();
    EXPECT_EQ(ZelCloseHandle(handle), 1);
  }
}

// A server that ends the session in the middle: the next call fails with 11, not a timeout.
TEST_F(WineTlsBoard, ServerEndingTheSessionLosesTheLinkWith11) {
  // Copied: the environment block that getenv points into moves when OpenAt sets a variable.
  const char* frontVariable = std::getenv("ZEL_WINE_TLS_FRONT");
  const char* stopVariable = std::getenv("ZEL_WINE_TLS_FRONT_STOP");
  if (frontVariable == nullptr || stopVariable == nullptr)
    GTEST_SKIP() << "no TLS server to stop (ZEL_WINE_TLS_FRONT)";
  const std::string front = frontVariable;
  const std::string stop = stopVariable;
  const ZelHandle handle = OpenAt(front);
  ASSERT_NE(handle, ZEL_INVALID_HANDLE);
  uint16_t word = 0;
  EXPECT_EQ(ZelReadWord(handle, 0x0300, &word), 1) << ZelGetLastError();
  FILE* signal = std::fopen(stop.c_str(), "w");
  ASSERT_NE(signal, nullptr);
  std::fclose(signal);
  // The server removes the file once the session is over.
  for (int waited = 0; waited < 400 && GetFileAttributesA(stop.c_str()) != INVALID_FILE_ATTRIBUTES; ++waited)
    Sleep(25);
  ASSERT_EQ(GetFileAttributesA(stop.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the server did not end the session";
  EXPECT_EQ(ZelReadWord(handle, 0x0300, &word), 0);
  EXPECT_EQ(ZelGetLastError(), ZEL_ERR_LINK_LOST);
  EXPECT_EQ(ZelCloseHandle(handle), 1);
}

TEST_F(WineNetworkBoard, NobodyListeningFailsTheOpenWith2) {
  _putenv_s("ZELPORT_DEVICES", "socket://127.0.0.1:1;rfc2217://127.0.0.1:1;socket://[::1");
  for (int32_t index : {0, 1, 2}) {
    EXPECT_EQ(ZelOpenHandle(index), ZEL_INVALID_HANDLE) << index;
    EXPECT_EQ(ZelGetLastError(), ZEL_ERR_OPEN_FAILED) << index;
  }
}

}  // namespace
}  // namespace zel::wintest
