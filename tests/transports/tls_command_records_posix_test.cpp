// SPDX-License-Identifier: MIT
// rfc2217+tls:// against a server whose TLS records hold Telnet commands alone: a read of the
// stream takes one record at a time, so a record of commands right before a record of data must
// not end the read with no data (the reader would take that for a wake without bytes and wait
// out its back-off before it fed the data). The server, in this process, sends its records in
// one piece and says how many bytes that was, so the check waits for them all and then reads
// once: no timing is judged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../api/test_certificates.h"
#include "../discovery/scoped_environment.h"
#include "location.h"
#include "loopback_tls_listener.h"
#include "network_stream.h"
#include "telnet_codec.h"

namespace zel {
namespace {

using namespace telnet;

constexpr uint8_t kNop = 241;  // Telnet's no-operation: a command that carries nothing

// Accepts one rfc2217+tls:// client, agrees to the serial-port control option and confirms the
// speed, then on Send() writes each of `records` as a TLS record of its own, all in one send.
class TlsTelnetServer {
 public:
  TlsTelnetServer(const std::string& certificate, const std::string& key) : listener_(certificate, key, 1) {
    if (listener_.Port() != 0) thread_ = std::thread([this] { Serve(); });
  }
  ~TlsTelnetServer() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    listener_.StopAccepting();
    if (thread_.joinable()) thread_.join();
  }

  std::string Location() const { return "rfc2217+tls://127.0.0.1:" + std::to_string(listener_.Port()); }

  // Sends the records; the bytes that went on the wire for them, 0 when that failed.
  size_t Send(std::vector<std::vector<uint8_t>> records) {
    std::unique_lock<std::mutex> guard(lock_);
    records_ = std::move(records);
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::seconds(20), [this] { return sent_ != 0 || failed_; });
    return sent_;
  }

 private:
  void Serve() {
    const int client = listener_.Accept();
    if (client < 0) return Failed();
    SSL* ssl = SSL_new(listener_.Context());
    SSL_set_fd(ssl, client);
    const std::vector<uint8_t> agree = {kIac, kDo, kComPort, kIac, kSb,  kComPort, 101,
                                        0,    1,   0xC2,     0,    kIac, kSe};
    if (SSL_accept(ssl) != 1 || SSL_write(ssl, agree.data(), static_cast<int>(agree.size())) <= 0) {
      SSL_free(ssl);
      close(client);
      return Failed();
    }
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return stop_ || !records_.empty(); });
    if (!stop_) {
      // From here the records are gathered in memory and leave in one send.
      BIO* gathered = BIO_new(BIO_s_mem());
      SSL_set0_wbio(ssl, gathered);
      bool written = true;
      for (const std::vector<uint8_t>& record : records_)
        written = written && SSL_write(ssl, record.data(), static_cast<int>(record.size())) > 0;
      char* bytes = nullptr;
      const long length = BIO_get_mem_data(gathered, &bytes);
      if (written && length > 0 && send(client, bytes, static_cast<size_t>(length), MSG_NOSIGNAL) == length) {
        sent_ = static_cast<size_t>(length);
      } else {
        failed_ = true;
      }
      changed_.notify_all();
      changed_.wait(guard, [this] { return stop_; });
    }
    guard.unlock();
    SSL_free(ssl);
    close(client);
  }

  void Failed() {
    std::lock_guard<std::mutex> guard(lock_);
    failed_ = true;
    changed_.notify_all();
  }

  test::LoopbackTlsListener listener_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool failed_ = false;
  std::vector<std::vector<uint8_t>> records_;
  size_t sent_ = 0;
};

TEST(TlsTelnetRecords, ARecordOfCommandsAloneDoesNotHideTheDataRecordBehindIt) {
  test::TestCertificates certificates;
  if (!certificates.Ready()) GTEST_SKIP() << "the openssl program is needed to make certificates";
  const test::ScopedEnvironment ca("ZELPORT_TLS_CA", certificates.File("ca.crt").c_str());
  const test::ScopedEnvironment certificate("ZELPORT_TLS_CERT", nullptr);
  const test::ScopedEnvironment key("ZELPORT_TLS_KEY", nullptr);
  TlsTelnetServer server(certificates.File("server.crt"), certificates.File("server.key"));
  const PortHandle port = OpenNetworkStream(ParseLocation(server.Location().c_str()), {115200, 0, 8});
  ASSERT_NE(port, kInvalidPort);
  const ByteStream& stream = NetworkByteStream();

  const std::vector<uint8_t> data = {0x02, 0x10, 0x20, 0x30};
  const size_t onTheWire = server.Send({{kIac, kNop}, {kIac, kNop, kIac, kNop}, data});
  ASSERT_NE(onTheWire, 0U);
  // Every record is in this end's queue before the one read that is judged.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (stream.bytesQueued(port) < static_cast<int32_t>(onTheWire) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(stream.bytesQueued(port), static_cast<int32_t>(onTheWire));

  uint8_t buffer[4096];
  const int32_t got = stream.readNow(port, buffer, sizeof buffer);
  ASSERT_EQ(got, static_cast<int32_t>(data.size())) << "the read ended on records of commands alone";
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), data);
  stream.closePort(port);
}

}  // namespace
}  // namespace zel
