// SPDX-License-Identifier: MIT
// The socket layer over a loopback connection it listened for itself: what a receive says, sends
// that never block, the wake-up across threads.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "socket_ops.h"
#include "socket_server.h"

namespace zel::sockets {
namespace {

#ifdef _WIN32
using Native = SOCKET;
#else
using Native = int;
#endif

// Waits, with no time limit, until the socket can be read (or write, when asked).
void AwaitReady(Socket socket, bool write = false) {
  Watch watch{.socket = socket, .read = !write, .write = write};
  while (!(write ? watch.writable : watch.readable)) WaitForAny(&watch, 1, std::nullopt);
}

// Both ends of one loopback connection: `client` connected to what `server` accepted.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    uint16_t port = 0;
    std::string error;
    listener_ = Listen("127.0.0.1", port, error);
    ASSERT_NE(listener_, kNoSocket) << error;
    client_ = OpenSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(client_, kNoSocket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking: the connect goes on while the listener is waited for.
    (void)connect(static_cast<Native>(client_), reinterpret_cast<sockaddr*>(&address), sizeof address);
    AwaitReady(listener_);
    server_ = Accept(listener_);
    ASSERT_NE(server_, kNoSocket);
    AwaitReady(client_, true);
  }
  void TearDown() override {
    Close(client_);
    Close(server_);
    Close(listener_);
  }

  Socket listener_ = kNoSocket;
  Socket client_ = kNoSocket;
  Socket server_ = kNoSocket;
};

const uint8_t kBytes[] = {'a', 'b', 'c'};

TEST_F(Connection, ReceiveTellsNothingYetBytesAndTheClose) {
  uint8_t buffer[16];
  EXPECT_EQ(Receive(server_, buffer, sizeof buffer), 0);  // nothing sent yet
  ASSERT_EQ(Send(client_, kBytes, sizeof kBytes), 3);
  AwaitReady(server_);
  // No room for bytes is never taken for a close, and leaves the bytes where they are.
  EXPECT_EQ(Receive(server_, buffer, 0), 0);
  EXPECT_EQ(QueuedBytes(server_), 3);
  EXPECT_EQ(Receive(server_, buffer, sizeof buffer), 3);
  Close(client_);
  AwaitReady(server_);
  EXPECT_EQ(Receive(server_, buffer, 0), 0);
  EXPECT_EQ(Receive(server_, buffer, sizeof buffer), -1);
}

TEST_F(Connection, SendFillsTheConnectionWithoutBlockingThenAllArrives) {
  SetSendBufferSize(client_, 64 * 1024);
  const std::vector<uint8_t> chunk(64 * 1024, 0x5A);
  size_t sent = 0;
  ptrdiff_t count = 1;
  // The peer reads nothing, so the room runs out: far sooner than this bound.
  while (count > 0 && sent < (size_t{1} << 30)) {
    count = Send(client_, chunk.data(), chunk.size());
    ASSERT_GE(count, 0);
    sent += static_cast<size_t>(count);
  }
  ASSERT_EQ(count, 0);
  EXPECT_FALSE(WaitWritable(client_, 0));

  std::vector<uint8_t> buffer(chunk.size());
  size_t received = 0;
  while (received < sent) {
    AwaitReady(server_);
    const ptrdiff_t got = Receive(server_, buffer.data(), buffer.size());
    ASSERT_GE(got, 0);
    received += static_cast<size_t>(got);
  }
  EXPECT_EQ(received, sent);
  AwaitReady(client_, true);
  EXPECT_TRUE(WaitWritable(client_, 0));
}

TEST_F(Connection, SendToAGoneConnectionFailsWithoutASignal) {
  Close(server_);
  AwaitReady(client_);  // the close has come
  // The first bytes after the close draw the peer's reset; a later send then fails. A signal
  // would end the test program here.
  ptrdiff_t count = 0;
  for (int i = 0; i < 1000 && count >= 0; ++i) {
    count = Send(client_, kBytes, sizeof kBytes);
    if (count >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(count, -1);
}

TEST(WakeSocket, NotifyFromAnotherThreadEndsAWaitAndDrainEmptiesIt) {
  Socket wake = OpenWakeSocket();
  ASSERT_NE(wake, kNoSocket);
  std::thread notifier([wake] {
    Notify(wake);
    Notify(wake);
  });
  Watch watch{.socket = wake, .read = true};
  WaitForAny(&watch, 1, std::nullopt);
  EXPECT_TRUE(watch.readable);
  notifier.join();
  Drain(wake);
  WaitForAny(&watch, 1, std::chrono::milliseconds(0));
  EXPECT_FALSE(watch.readable);
  Close(wake);
  EXPECT_EQ(wake, kNoSocket);
}

}  // namespace
}  // namespace zel::sockets
