// SPDX-License-Identifier: MIT
// What the library's remote transports cost beside a minimal client of the same server: READ_WORD
// latency and 384-word READ_DATA time through ser2net on 127.0.0.1, served from the documented
// configurations (tools/ser2net/zelport.yaml and zelport-tls.yaml), over socket://, rfc2217://,
// tls:// and rfc2217+tls://. The minimal client is a blocking TCP socket (TCP_NODELAY) speaking
// the same frames through the same server's raw accepter, or, for the TLS forms, a blocking
// OpenSSL session through the TLS accepter. Library and minimal client take turns in rounds, so
// both see the same machine load; each figure is the ratio of medians within a round, reported
// as its spread over the rounds.
//
//   remote_bench [rounds] [exchanges-per-round]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if defined(ZEL_BENCH_OPENSSL)
#include <openssl/ssl.h>
#endif

#include "../tests/api/ser2net_server.h"
#include "board_process.h"
#include "../tests/api/test_certificates.h"
#include "virtual_board.h"
#include "wire_format.h"
#include "zelport.h"

namespace {

using zel::bench::BoardProcess;

// The wire wants bytes, so frames carry kBlockWords * 2 = 768, while ZelReadData takes the count
// in words.
constexpr uint16_t kBlockWords = 384;

// The monotonic clock keeps a wall-clock adjustment out of the differences. The cast comes before
// the multiplication so that the product is computed in 64 bits.
int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Both fields are big-endian and the length counts only the body, here the two address bytes:
// sequence 1 and address 0x0102 give STX, READ_WORD, 00 01, 00 02, 01 02, ETX. A request has its
// length at offset 4; an answer has one more byte before it, so Exchange reads the length at
// offset 5.
std::array<uint8_t, 9> ReadWordFrame(uint16_t sequence, uint16_t address) {
  return {zel::wire::kStx,
          zel::wire::READ_WORD,
          static_cast<uint8_t>(sequence >> 8),
          static_cast<uint8_t>(sequence),
          0x00,
          0x02,
          static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address),
          zel::wire::kEtx};
}

// The body is address plus byte count, hence length 4. For 384 words the caller passes 768, sent
// as 03 00.
std::array<uint8_t, 11> ReadDataFrame(uint16_t sequence, uint16_t address, uint16_t byteCount) {
  return {zel::wire::kStx,
          zel::wire::READ_DATA,
          static_cast<uint8_t>(sequence >> 8),
          static_cast<uint8_t>(sequence),
          0x00,
          0x04,
          static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address),
          static_cast<uint8_t>(byteCount >> 8),
          static_cast<uint8_t>(byteCount),
          zel::wire::kEtx};
}

// The minimal client: blocking reads and writes of whole frames, nothing else.
class MinimalClient {
 public:
  virtual ~MinimalClient() { Close(); }
  // Overwrites fd_, so a client that was connected before must be closed first, as MeasureMinimal
  // does. After a failure the descriptor stays in fd_ until Close.
  bool Connect(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A read that waits two seconds fails instead of blocking for good, which lets MeasureMinimal
    // go on to its next attempt when no answer comes.
    timeval bound{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // Begin runs only on an established connection, because the TLS handshake needs one.
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && Begin();
  }
  // Resetting fd_ makes repeated calls harmless; the destructors and the retry loop rely on that.
  virtual void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Sends the frame and reads until the whole answer with this sequence number is in.
  bool Exchange(const uint8_t* frame, size_t length, uint16_t sequence) {
    if (!Send(frame, length)) return false;
    // Each pass takes in one answer; one with a different sequence number is passed over and the
    // wait goes on.
    for (;;) {
      size_t got = 0;
      // Only the header size is known at first. Once the header is in, its length field sets the
      // real total: a READ_WORD answer with a 3-byte body needs 3 + kResponseOverhead bytes.
      size_t total = zel::wire::kResponseHeaderSize;
      while (got < total) {
        const int n = Receive(answer_.data() + got, answer_.size() - got);
        // Zero means the peer closed the connection, a negative value an error or the receive
        // timeout.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
        if (got >= zel::wire::kResponseHeaderSize)
          total = zel::wire::LoadBigEndian16(&answer_[5]) + zel::wire::kResponseOverhead;
        // The length field can claim up to 65535 bytes. Checking it before the next Receive keeps
        // got below the buffer size, so the capacity passed on stays above zero.
        if (total > answer_.size()) return false;
      }
      if (zel::wire::LoadBigEndian16(&answer_[2]) == sequence) return true;
    }
  }

 protected:
  virtual bool Begin() { return true; }
  // A short write counts as failure; the rest of the frame is not sent later.
  virtual bool Send(const uint8_t* bytes, size_t length) {
    return write(fd_, bytes, length) == static_cast<ssize_t>(length);
  }
  // May return part of an answer; Exchange loops until the total is reached.
  virtual int Receive(uint8_t* buffer, size_t capacity) {
    return static_cast<int>(read(fd_, buffer, capacity));
  }
  int fd_ = -1;

 private:
  // Has to hold the largest answer requested here: 768 data bytes, the result byte and the frame
  // overhead.
  std::array<uint8_t, 1024> answer_{};
};

#if defined(ZEL_BENCH_OPENSSL)
// The same over a blocking OpenSSL session with the engineer's certificate.
class MinimalTlsClient final : public MinimalClient {
 public:
  // Keeps a reference only, so the certificates must outlive the client.
  MinimalTlsClient(const zel::test::TestCertificates& certificates) : certificates_(certificates) {}
  // Virtual dispatch no longer reaches this class once the base destructor runs, so the session
  // has to be released here. The base then calls its own Close, which finds fd_ already -1.
  ~MinimalTlsClient() override { Close(); }
  // Copes with a Begin that stopped halfway, when context_ is set but ssl_ is still null. SSL_free
  // leaves a descriptor given through SSL_set_fd open, so the base Close is still needed.
  void Close() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    ssl_ = nullptr;
    context_ = nullptr;
    MinimalClient::Close();
  }

 private:
  bool Begin() override {
    context_ = SSL_CTX_new(TLS_client_method());
    // With peer verification on, the handshake fails unless the server's certificate chains to
    // ca.crt.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context_, certificates_.File("ca.crt").c_str(), nullptr) != 1 ||
        SSL_CTX_use_certificate_file(context_, certificates_.File("engineer1.crt").c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, certificates_.File("engineer1.key").c_str(),
                                    SSL_FILETYPE_PEM) != 1)
      return false;
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    return SSL_connect(ssl_) == 1;
  }
  bool Send(const uint8_t* bytes, size_t length) override {
    return SSL_write(ssl_, bytes, static_cast<int>(length)) == static_cast<int>(length);
  }
  // SSL_read also reports failure as zero or less, which is what Exchange tests for.
  int Receive(uint8_t* buffer, size_t capacity) override {
    return SSL_read(ssl_, buffer, static_cast<int>(capacity));
  }

  const zel::test::TestCertificates& certificates_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};
#endif

// Durations in nanoseconds, one entry per exchange, from one client in one round.
struct Samples {
  std::vector<int64_t> word;
  std::vector<int64_t> block;
};

// Takes a copy because nth_element reorders it. An even count yields the upper of the two middle
// values: 10, 20, 30, 40 gives 30.
int64_t Median(std::vector<int64_t> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// `count` READ_WORDs and count/4 READ_DATAs of 384 words through the minimal client; a fresh
// connection is retried while ser2net still holds the device for the previous client.
bool MeasureMinimal(MinimalClient& client, uint16_t port, int count, Samples& out) {
  // Incremented before each frame, so a late answer to the previous request does not match the
  // current one.
  uint16_t sequence = 0;
  bool connected = false;
  for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
    client.Close();
    const auto frame = ReadWordFrame(++sequence, 0);
    // A TCP connection alone does not count: a whole exchange must succeed before measuring
    // starts. Its time is not recorded.
    connected = client.Connect(port) && client.Exchange(frame.data(), frame.size(), sequence);
    if (!connected) usleep(20000);
  }
  if (!connected) return false;
  for (int i = 0; i < count; ++i) {
    // Steps through even byte addresses and wraps to 0 at i = 4608, since 4608 * 2 = 0x2400.
    const auto frame = ReadWordFrame(++sequence, static_cast<uint16_t>((i * 2) % 0x2400));
    const int64_t start = NowNs();
    if (!client.Exchange(frame.data(), frame.size(), sequence)) return false;
    out.word.push_back(NowNs() - start);
  }
  for (int i = 0; i < count / 4; ++i) {
    // Consecutive 768-byte blocks: i = 9 starts at 6912 and ends at 7680 (0x1E00), and i = 10
    // starts again at 0.
    const auto frame = ReadDataFrame(++sequence, static_cast<uint16_t>((i * 768) % 0x1E00), kBlockWords * 2);
    const int64_t start = NowNs();
    if (!client.Exchange(frame.data(), frame.size(), sequence)) return false;
    out.block.push_back(NowNs() - start);
  }
  // Lets go of the device, which the library opens next through the same server.
  client.Close();
  return true;
}

// The same exchanges through the library's exported functions on `location`.
bool MeasureLibrary(const std::string& location, int count, Samples& out) {
  // ZelOpenHandle receives only an index, so the location travels through the environment and must
  // be set before the call. Each call replaces the previous location.
  setenv("ZELPORT_SCAN", "0", 1);
  setenv("ZELPORT_DEVICES", location.c_str(), 1);
  ZelHandle handle = ZEL_INVALID_HANDLE;
  for (int attempt = 0; attempt < 100 && handle == ZEL_INVALID_HANDLE; ++attempt) {
    handle = ZelOpenHandle(0);
    if (handle == ZEL_INVALID_HANDLE) usleep(20000);
  }
  if (handle == ZEL_INVALID_HANDLE) return false;
  bool ok = true;
  uint16_t word = 0;
  static std::array<uint8_t, kBlockWords * 2> block{};
  // Same address sequence as in MeasureMinimal, so both clients read the same words and blocks.
  for (int i = 0; i < count && ok; ++i) {
    const int64_t start = NowNs();
    ok = ZelReadWord(handle, static_cast<uint16_t>((i * 2) % 0x2400), &word) == 1;
    // A failed exchange is recorded too, but the false result makes Compare drop the whole set.
    out.word.push_back(NowNs() - start);
  }
  for (int i = 0; i < count / 4 && ok; ++i) {
    const int64_t start = NowNs();
    ok = ZelReadData(handle, static_cast<uint16_t>((i * 768) % 0x1E00), kBlockWords, block.data()) == 1;
    out.block.push_back(NowNs() - start);
  }
  // Reached after a failed read as well, so the next client can get the device.
  ZelCloseHandle(handle);
  return ok;
}

// The ratios hold one entry per completed round; the other vectors pool the single durations of
// those rounds.
struct Spread {
  std::vector<double> wordRatios, blockRatios;
  std::vector<int64_t> libraryWord, libraryBlock, minimalWord, minimalBlock;
};

void Print(const char* name, Spread& s) {
  // Both ratio vectors grow together, so this one check also protects the element accesses on
  // blockRatios.
  if (s.wordRatios.empty()) {
    std::printf("  %-22s no figures\n", name);
    return;
  }
  // Sorting puts the smallest ratio at the front and the largest at the back, which gives the
  // printed range. It reorders the caller's vectors.
  std::sort(s.wordRatios.begin(), s.wordRatios.end());
  std::sort(s.blockRatios.begin(), s.blockRatios.end());
  const auto mid = [](const std::vector<double>& v) { return v[v.size() / 2]; };
  // The target is on the median over the rounds: both clients see the same load within a round.
  constexpr double kWordTarget = 1.25;
  // The times are medians over all pooled samples, the ratio a median of per-round ratios, so
  // dividing the printed times need not give the printed ratio.
  std::printf(
      "  %-22s READ_WORD %7.1f us (minimal %7.1f us) ratio median %.2f [%.2f..%.2f]  (target: <= %.2f)  %s\n",
      name, static_cast<double>(Median(s.libraryWord)) / 1e3,
      static_cast<double>(Median(s.minimalWord)) / 1e3, mid(s.wordRatios), s.wordRatios.front(),
      s.wordRatios.back(), kWordTarget, mid(s.wordRatios) <= kWordTarget ? "held" : "MISSED");
  std::printf("  %-22s READ_DATA 384 words %7.1f us (minimal %7.1f us) ratio median %.2f [%.2f..%.2f]\n", "",
              static_cast<double>(Median(s.libraryBlock)) / 1e3,
              static_cast<double>(Median(s.minimalBlock)) / 1e3, mid(s.blockRatios), s.blockRatios.front(),
              s.blockRatios.back());
}

// Rounds of: minimal client, then the library on each location, against the same server.
void Compare(MinimalClient& minimal, uint16_t minimalPort, const std::vector<std::string>& locations,
             const std::vector<const char*>& names, int rounds, int count) {
  // Locations, names and spreads share one index, so names needs an entry for each location.
  std::vector<Spread> spreads(locations.size());
  for (int round = 0; round < rounds; ++round) {
    Samples base;
    if (!MeasureMinimal(minimal, minimalPort, count, base)) {
      std::printf("  round %d: the minimal client failed\n", round);
      // Without the baseline there is nothing to divide by, so the libraries' turns are skipped
      // too; a failing location further down loses only its own figures.
      continue;
    }
    for (size_t i = 0; i < locations.size(); ++i) {
      Samples lib;
      if (!MeasureLibrary(locations[i], count, lib)) {
        std::printf("  round %d: %s failed\n", round, names[i]);
        continue;
      }
      Spread& s = spreads[i];
      // Above 1 the library is slower: medians of 1150 us and 1000 us give 1.15.
      s.wordRatios.push_back(static_cast<double>(Median(lib.word)) / static_cast<double>(Median(base.word)));
      s.blockRatios.push_back(static_cast<double>(Median(lib.block)) /
                              static_cast<double>(Median(base.block)));
      s.libraryWord.insert(s.libraryWord.end(), lib.word.begin(), lib.word.end());
      s.libraryBlock.insert(s.libraryBlock.end(), lib.block.begin(), lib.block.end());
      // The baseline is copied into the spread of each location that finished the round, so its
      // minimal figures cover the same rounds as its library figures.
      s.minimalWord.insert(s.minimalWord.end(), base.word.begin(), base.word.end());
      s.minimalBlock.insert(s.minimalBlock.end(), base.block.begin(), base.block.end());
    }
  }
  for (size_t i = 0; i < locations.size(); ++i) Print(names[i], spreads[i]);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0, and with 0 rounds Print reports no figures.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int count = argc > 2 ? std::atoi(argv[2]) : 200;
  // Writing to a connection the peer has closed then returns an error, which Exchange reports as
  // false, instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (!zel::test::Ser2netInstalled()) {
    std::printf("remote_bench: skipped, ser2net is not installed\n");
    return 0;
  }
  BoardProcess board;
  if (!board.Start()) {
    std::fprintf(stderr, "no virtual board\n");
    return 1;
  }
  std::printf(
      "Through ser2net on 127.0.0.1 (documented configuration), %d rounds x %d READ_WORD + %d READ_DATA\n",
      rounds, count, count / 4);
  zel::test::Ser2netServer server;
  if (server.Start(board.slavePath)) {
    MinimalClient minimal;
    Compare(minimal, server.RawPort(), {server.RawLocation(), server.TelnetLocation()},
            {"socket://", "rfc2217://"}, rounds, count);
  } else {
    std::printf("  %s\n", server.Failure().c_str());
  }
#if defined(ZEL_BENCH_OPENSSL)
  zel::test::TestCertificates certificates;
  if (certificates.Ready() &&
      server.StartTls(board.slavePath, certificates.ServerFolderOf("server"), certificates.AuthFolder())) {
    // The library gets the same CA, certificate and key files that MinimalTlsClient loads, set
    // before Compare opens its first handle.
    setenv("ZELPORT_TLS_CA", certificates.File("ca.crt").c_str(), 1);
    setenv("ZELPORT_TLS_CERT", certificates.File("engineer1.crt").c_str(), 1);
    setenv("ZELPORT_TLS_KEY", certificates.File("engineer1.key").c_str(), 1);
    MinimalTlsClient minimal(certificates);
    Compare(minimal, server.RawPort(), {server.RawLocation(), server.TelnetLocation()},
            {"tls://", "rfc2217+tls://"}, rounds, count);
  } else {
    std::printf("  TLS: %s\n", certificates.Ready() ? server.Failure().c_str() : "no certificates");
  }
#else
  std::printf("  TLS: this build has no OpenSSL\n");
#endif
  server.Stop();
  board.Stop();
  return 0;
}
