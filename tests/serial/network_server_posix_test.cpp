// SPDX-License-Identifier: MIT
// rfc2217:// links against servers that misbehave: a scripted TCP server on 127.0.0.1 accepts the
// connection and then floods option requests, never ends a subnegotiation, never negotiates, or
// floods requests without reading the answers. The connection must open or fail cleanly and
// always close: its reader never gets stuck, and a server that does not read is a lost link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nfsser.h"
#include "telnet_codec.h"

namespace zel {
namespace {

using namespace telnet;

enum class Misbehaviour { OptionFlood, EndlessSubnegotiation, NeverNegotiates, FloodWithoutReading };

class ScriptedServer {
 public:
  explicit ScriptedServer(Misbehaviour misbehaviour) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (misbehaviour == Misbehaviour::FloodWithoutReading) {
      // Little room for the answers it never reads, so that they back up soon.
      const int room = 2048;
      setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    thread_ = std::thread([this, misbehaviour] { Serve(misbehaviour); });
  }
  ~ScriptedServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  std::string Location() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve(Misbehaviour misbehaviour) {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    const std::vector<uint8_t> agree = {kIac, kDo, kComPort, kIac, kSb,  kComPort, 101,
                                        0,    1,   0xC2,     0,    kIac, kSe};
    if (misbehaviour != Misbehaviour::NeverNegotiates) Send(client, agree);
    std::vector<uint8_t> noise;
    if (misbehaviour == Misbehaviour::FloodWithoutReading) {
      // Option requests toggled on and off, each owed an answer, and nothing is ever read. They
      // come in small bursts, each read on its own, so that every request gets its answer.
      for (int i = 0; i < 16; ++i) noise.insert(noise.end(), {kIac, kWill, 99, kIac, kDo, 99});
      while (!stop_) {
        if (send(client, noise.data(), noise.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
            errno != EWOULDBLOCK)
          break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      close(client);
      return;
    }
    if (misbehaviour == Misbehaviour::OptionFlood) {
      for (int i = 0; i < 1000; ++i) {
        noise.insert(noise.end(),
                     {kIac, static_cast<uint8_t>(kWill + i % 4), static_cast<uint8_t>(i), kIac, 241});
      }
    } else if (misbehaviour == Misbehaviour::EndlessSubnegotiation) {
      Send(client, {kIac, kSb, kComPort});
      noise.assign(4096, 0x02);
    }
    uint8_t drain[4096];
    while (!stop_) {
      if (!noise.empty() && !Send(client, noise)) break;
      while (recv(client, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
      if (noise.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(client);
  }
  static bool Send(int client, const std::vector<uint8_t>& bytes) {
    return send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(MisbehavingServer, FloodsAndEndlessSubnegotiationsNeverHoldTheReader) {
  for (const Misbehaviour misbehaviour : {Misbehaviour::OptionFlood, Misbehaviour::EndlessSubnegotiation}) {
    ScriptedServer server(misbehaviour);
    NFSSER* connection = NFSSER::Create(0);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(connection->Connect(server.Location().c_str(), 115200, 0, 8), kOpenOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader works through the noise
    // A stuck reader would not see the stop event and this would never return.
    connection->DisConnect();
    NFSSER::Destroy(connection);
  }
}

// The answers go out without waiting; once they find no room, the server is not reading what it
// asked for, and the link is lost rather than held up.
TEST(MisbehavingServer, AServerThatFloodsAndNeverReadsIsALostLink) {
  ScriptedServer server(Misbehaviour::FloodWithoutReading);
  NFSSER* connection = NFSSER::Create(0);
  ASSERT_NE(connection, nullptr);
  ASSERT_EQ(connection->Connect(server.Location().c_str(), 115200, 0, 8), kOpenOk);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only a fault runs into it
  while (!connection->LinkLost() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(connection->LinkLost());
  connection->DisConnect();
  NFSSER::Destroy(connection);
}

TEST(MisbehavingServer, AServerThatNeverNegotiatesFailsTheOpen) {
  ScriptedServer server(Misbehaviour::NeverNegotiates);
  NFSSER* connection = NFSSER::Create(0);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Connect(server.Location().c_str(), 115200, 0, 8), kOpenDeviceFailed);
  NFSSER::Destroy(connection);
}

}  // namespace
}  // namespace zel
