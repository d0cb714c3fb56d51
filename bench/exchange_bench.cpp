// SPDX-License-Identifier: MIT
// What an exchange through a connection costs beside a bare round trip of the same bytes on the
// same kind of pseudo-terminal: READ_WORD latency and process time per exchange, 768-byte
// READ_DATA throughput; and what an open connection costs the process idle and while the board
// streams snapshots.
//
// The virtual board runs in a child process, so that the process time measured here is the
// library's alone. Raw round trips and connection exchanges alternate in rounds against the same
// board so that both see the same machine load; each figure is a ratio per round, reported as its
// spread over the rounds.
//
// Separate sections measure the same exchange to a board behind ser2net, over socket:// and
// rfc2217:// beside the local pseudo-terminal for several ser2net settings (RemoteExchanges), and
// what ZELPORT_TRACE adds per exchange (MeasureTracing).
//
//   exchange_bench [rounds] [exchanges-per-round] [idle-seconds] [gap-ms]
//   exchange_bench --tracing [rounds] [exchanges-per-round]   (only what tracing adds)
//   exchange_bench --counts [exchanges] [raw|connection|modbus] [gap-ms]
//                                                (wake-ups and run time per exchange and thread)
//
// gap-ms spaces the READ_WORD exchanges (an application that asks now and then rather than back
// to back).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/api/ser2net_server.h"
#include "board_process.h"
#include "modbus_peer.h"
#include "frame_protocol.h"
#include "nfsser.h"
#include "virtual_board.h"
#include "wire_format.h"

namespace {

using zel::bench::BoardProcess;

using zel::NFSSER;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double ProcessCpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

// The 9 request bytes of READ_WORD, as the engine builds them.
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

// A bare round trip: write the request, poll and read until the 11 answer bytes are in.
class RawLink {
 public:
  bool Open(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    return tcsetattr(fd_, TCSANOW, &tio) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // True when the answer with this sequence number came within timeoutMs; answers to earlier
  // requests that gave up are skipped.
  bool RoundTrip(uint16_t sequence, uint16_t address, int timeoutMs = 1000) {
    const auto frame = ReadWordFrame(sequence, address);
    return Exchange(frame.data(), frame.size(), sequence, timeoutMs);
  }
  // A READ_DATA request for byteCount bytes at address, and its answer.
  bool ReadBlock(uint16_t sequence, uint16_t address, uint16_t byteCount, int timeoutMs = 1000) {
    const std::array<uint8_t, 11> frame = {zel::wire::kStx,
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
    return Exchange(frame.data(), frame.size(), sequence, timeoutMs);
  }

 private:
  // Writes the request, then polls and reads whatever is queued until a whole answer with this
  // sequence number is in (the length field of its header says how long it is).
  bool Exchange(const uint8_t* frame, size_t length, uint16_t sequence, int timeoutMs) {
    if (write(fd_, frame, length) != static_cast<ssize_t>(length)) return false;
    size_t got = 0;
    for (;;) {
      size_t total = answer_.size();
      while (got < zel::wire::kResponseHeaderSize || got < total) {
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, timeoutMs) <= 0) return false;
        const ssize_t n = read(fd_, answer_.data() + got, answer_.size() - got);
        if (n < 0) return false;
        got += static_cast<size_t>(n);
        if (got >= zel::wire::kResponseHeaderSize) {
          total = zel::wire::LoadBigEndian16(&answer_[5]) + zel::wire::kResponseOverhead;
          if (total > answer_.size()) return false;
        }
      }
      if (answer_[total - 1] != zel::wire::kEtx) return false;
      const bool ours = zel::wire::LoadBigEndian16(&answer_[2]) == sequence;
      // Whatever came after this answer belongs to the next one.
      std::memmove(answer_.data(), answer_.data() + total, got - total);
      got -= total;
      if (ours) return true;
    }
  }

  int fd_ = -1;
  std::array<uint8_t, zel::wire::kMaxBlockBytes + 16> answer_{};
};

struct Figures {
  double median;
  double p99;
};

Figures Summarise(std::vector<int64_t>& samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    const size_t index =
        std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())));
    return static_cast<double>(samples[index]) / 1000.0;
  };
  return {at(0.5), at(0.99)};
}

bool ConnectionExchange(NFSSER& connection, uint16_t address) {
  zel::ResponseRecord record{};
  uint16_t word = 0;
  zel::SetPending(&connection.engine, &record, &word, sizeof word, connection.NextSequence());
  return zel::ReadWord(&connection.engine, address) == zel::kRequestAnswered && record.resultCode == 1 &&
         word == address;
}

constexpr uint16_t kBlockBytes = static_cast<uint16_t>(zel::wire::kMaxBlockBytes);

bool ConnectionReadBlock(NFSSER& connection, uint16_t address) {
  static std::array<uint8_t, kBlockBytes> block{};
  zel::ResponseRecord record{};
  zel::SetPending(&connection.engine, &record, block.data(), block.size(), connection.NextSequence());
  return zel::ReadData(&connection.engine, address, kBlockBytes) == zel::kRequestAnswered &&
         record.resultCode == 1;
}

bool ConnectionStartAuto(NFSSER& connection, uint16_t interval) {
  zel::ResponseRecord record{};
  zel::SetPending(&connection.engine, &record, nullptr, 0, connection.NextSequence());
  const bool started = interval == 0 ? zel::StopAuto(&connection.engine) == zel::kRequestAnswered
                                     : zel::StartAuto(&connection.engine, interval) == zel::kRequestAnswered;
  return started && record.resultCode == 1;
}

void CloseConnection(NFSSER* connection) {
  connection->DisConnect();
  NFSSER::Destroy(connection);
}

// The board drops what arrives while it still takes the line for closed (as closing a real port
// drops its input), so a fresh open is only used once a first request got its answer.
bool OpenRawLink(const std::string& path, RawLink& link, uint16_t& sequence) {
  if (!link.Open(path)) return false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (link.RoundTrip(++sequence, 0, 200)) return true;
  }
  return false;
}

// The same for a connection; one whose first request went unanswered is replaced, since the
// unanswered request would keep counting against every later one.
NFSSER* OpenConnection(const std::string& path) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    NFSSER* connection = NFSSER::Create(0);
    if (connection == nullptr) return nullptr;
    if (connection->Connect(path.c_str(), 115200, 0, 8) == zel::kOpenOk) {
      connection->TimeOutMs = 200;
      const bool answered = ConnectionExchange(*connection, 0);
      connection->TimeOutMs = zel::kDefaultTimeOutMs;
      if (answered) return connection;
    }
    CloseConnection(connection);
  }
  return nullptr;
}

// One round's figures for one side (raw or connection), gathered over several slices.
struct Side {
  std::vector<int64_t> latencies;  // READ_WORD, ns
  double wordCpuSeconds = 0;       // process time over the READ_WORD exchanges
  double blockSeconds = 0;         // wall time over the READ_DATA exchanges
  int blocks = 0;
  double blockBytes = kBlockBytes;  // data bytes one block exchange brings

  double CpuPerExchange() const { return wordCpuSeconds / static_cast<double>(latencies.size()); }
  double BlockBytesPerSecond() const { return blocks * blockBytes / blockSeconds; }
};

// One slice of a round: `exchanges` READ_WORD exchanges, then `blocks` READ_DATA exchanges,
// through `word` and `block`, added to `side`. False when one failed.
// With gapMs, each READ_WORD exchange is followed by that pause (counted in the process time).
template <typename Word, typename Block>
bool MeasureSlice(int exchanges, int blocks, Word word, Block block, Side& side, int gapMs = 0) {
  const double cpuBefore = ProcessCpuSeconds();
  for (int i = 0; i < exchanges; ++i) {
    const uint16_t address = static_cast<uint16_t>((i * 2) % 0x2400);
    const int64_t start = NowNs();
    if (!word(address)) return false;
    side.latencies.push_back(NowNs() - start);
    if (gapMs > 0) {
      timespec pause{0, gapMs * 1000000L};
      while (nanosleep(&pause, &pause) != 0) {
      }
    }
  }
  side.wordCpuSeconds += ProcessCpuSeconds() - cpuBefore;
  const int64_t blockStart = NowNs();
  for (int i = 0; i < blocks; ++i) {
    if (!block(static_cast<uint16_t>((i * kBlockBytes) % (0x2400 - kBlockBytes)))) return false;
  }
  side.blockSeconds += static_cast<double>(NowNs() - blockStart) / 1e9;
  side.blocks += blocks;
  return true;
}

// How a target is judged over the rounds' ratios.
enum class Judge { None, MaxAtMost, MedianAtMost, MedianAtLeast };

// Minimum, median and maximum of one per-round figure, and whether its target held.
void PrintSpread(const char* name, std::vector<double> values, const char* target, Judge judge = Judge::None,
                 double bound = 0) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  const char* verdict = "";
  switch (judge) {
    case Judge::None: break;
    case Judge::MaxAtMost: verdict = values.back() <= bound ? "  held" : "  MISSED"; break;
    case Judge::MedianAtMost: verdict = median <= bound ? "  held" : "  MISSED"; break;
    case Judge::MedianAtLeast: verdict = median >= bound ? "  held" : "  MISSED"; break;
  }
  std::printf("  %-34s min %6.2f  median %6.2f  max %6.2f   (target: %s)%s\n", name, values.front(), median,
              values.back(), target, verdict);
}

// Process time over `seconds` of wall time with `connection` open, as a percentage of one core.
double CoreShare(int seconds) {
  const double cpuBefore = ProcessCpuSeconds();
  const int64_t wallBefore = NowNs();
  timespec pause{seconds, 0};
  while (nanosleep(&pause, &pause) != 0) {
  }
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const double wall = static_cast<double>(NowNs() - wallBefore) / 1e9;
  return 100.0 * cpu / wall;
}

// --- boards behind ser2net ---

// Exchanges over one location (opened afresh), appended to `samples`; false when it failed.
bool MeasureLocation(const std::string& location, int count, std::vector<int64_t>& samples) {
  // ser2net lets the device go a moment after the previous client left; until then it turns
  // a new client of the other accepter away.
  NFSSER* connection = nullptr;
  for (int attempt = 0; attempt < 40 && connection == nullptr; ++attempt) {
    connection = OpenConnection(location);
    if (connection == nullptr) usleep(50000);
  }
  if (connection == nullptr) {
    std::fprintf(stderr, "%s: no connection\n", location.c_str());
    return false;
  }
  constexpr int kWarmUp = 20;
  for (int i = 0; i < kWarmUp + count; ++i) {
    const uint16_t address = static_cast<uint16_t>((i * 2) % 0x2400);
    const int64_t start = NowNs();
    if (!ConnectionExchange(*connection, address)) {
      std::fprintf(stderr, "%s: exchange %d failed\n", location.c_str(), i);
      CloseConnection(connection);
      return false;
    }
    if (i >= kWarmUp) samples.push_back(NowNs() - start);
  }
  CloseConnection(connection);
  return true;
}

// READ_WORD through the local pseudo-terminal, socket:// and rfc2217:// in alternating rounds,
// once per ser2net setting; then what an idle network connection costs the process. ser2net
// serves a board of its own: it lets a device go only a while after its client left, and a
// local link opened meanwhile would share the line with it.
void RemoteExchanges(const std::string& localPath, int rounds, int perRound, int idleSeconds) {
  if (!zel::test::Ser2netInstalled()) {
    std::printf("Boards behind ser2net: skipped, ser2net is not installed\n");
    return;
  }
  BoardProcess served;
  if (!served.Start()) {
    std::printf("Boards behind ser2net: no virtual board\n");
    return;
  }
  struct Setting {
    const char* name;
    const char* options;  // lines of the connection's options block
  };
  // ser2net holds back what the board sends until the line has been quiet for chardelay-scale
  // tenths of a character (at least chardelay-min us, at most chardelay-max us).
  const Setting settings[] = {
      {"ser2net defaults", ""},
      {"chardelay-scale: 1, chardelay-min: 1", "chardelay-scale: 1\n    chardelay-min: 1"},
      {"chardelay: false", "chardelay: false"},
  };
  std::printf("READ_WORD through ser2net on 127.0.0.1, %d rounds x %d per link and setting\n", rounds,
              perRound);
  std::string lastRemote;
  zel::test::Ser2netServer server;
  for (const Setting& setting : settings) {
    if (!server.StartWithOptions(served.slavePath, setting.options)) {
      std::printf("  %s: %s\n", setting.name, server.Failure().c_str());
      continue;
    }
    std::vector<int64_t> local;
    std::vector<int64_t> raw;
    std::vector<int64_t> telnet;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
      ok = MeasureLocation(localPath, perRound, local) &&
           MeasureLocation(server.RawLocation(), perRound, raw) &&
           MeasureLocation(server.TelnetLocation(), perRound, telnet);
    }
    if (!ok) {
      std::printf("  %s: an exchange failed\n", setting.name);
      continue;
    }
    const Figures l = Summarise(local);
    const Figures r = Summarise(raw);
    const Figures t = Summarise(telnet);
    std::printf("  %s\n", setting.name);
    std::printf("    local pseudo-terminal: median %8.1f us   p99 %8.1f us\n", l.median, l.p99);
    std::printf("    socket://            : median %8.1f us   p99 %8.1f us   (+%.1f us)\n", r.median, r.p99,
                r.median - l.median);
    std::printf("    rfc2217://           : median %8.1f us   p99 %8.1f us   (+%.1f us)\n", t.median, t.p99,
                t.median - l.median);
    lastRemote = server.TelnetLocation();
  }
  NFSSER* idle = lastRemote.empty() ? nullptr : OpenConnection(lastRemote);
  if (idle == nullptr) {
    server.Stop();
    served.Stop();
    return;
  }
  const double cpuBefore = ProcessCpuSeconds();
  const int64_t wallBefore = NowNs();
  timespec pause{idleSeconds, 0};
  while (nanosleep(&pause, &pause) != 0) {
  }
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const double wall = static_cast<double>(NowNs() - wallBefore) / 1e9;
  CloseConnection(idle);
  std::printf("Open idle rfc2217:// connection over %.1f s: process CPU %.3f ms = %.4f %% of one core\n",
              wall, cpu * 1000.0, 100.0 * cpu / wall);
  server.Stop();
  served.Stop();
}

// Tracing's cost: exchanges on connections opened with ZELPORT_TRACE set and unset, in
// alternating rounds against the same board. The capture goes to a file in the temporary folder.
bool MeasureTracing(const std::string& boardPath, int rounds, int perRound, int warmUp) {
  const std::string capture =
      std::string(P_tmpdir) + "/zel-exchange-bench-" + std::to_string(getpid()) + ".pcapng";
  std::vector<int64_t> plain;
  std::vector<int64_t> traced;
  for (int round = 0; round < rounds; ++round) {
    for (const bool trace : {false, true}) {
      if (trace) {
        setenv("ZELPORT_TRACE", capture.c_str(), 1);
      } else {
        unsetenv("ZELPORT_TRACE");
      }
      NFSSER* connection = OpenConnection(boardPath);
      unsetenv("ZELPORT_TRACE");
      if (connection == nullptr) return false;
      std::vector<int64_t>& samples = trace ? traced : plain;
      for (int i = 0; i < warmUp + perRound; ++i) {
        const uint16_t address = static_cast<uint16_t>((i * 2) % 0x2400);
        const int64_t start = NowNs();
        if (!ConnectionExchange(*connection, address)) return false;
        if (i >= warmUp) samples.push_back(NowNs() - start);
      }
      CloseConnection(connection);
    }
  }
  unlink(capture.c_str());
  const Figures plainFigures = Summarise(plain);
  const Figures tracedFigures = Summarise(traced);
  std::printf("Tracing (ZELPORT_TRACE to a file), %d rounds x %d each\n", rounds, perRound);
  std::printf("  exchange, not traced              : median %8.1f us   p99 %8.1f us\n", plainFigures.median,
              plainFigures.p99);
  std::printf("  exchange, traced                  : median %8.1f us   p99 %8.1f us\n", tracedFigures.median,
              tracedFigures.p99);
  std::printf("  added per exchange                : median %8.1f us   p99 %8.1f us\n",
              tracedFigures.median - plainFigures.median, tracedFigures.p99 - plainFigures.p99);
  return true;
}

// --- counts per exchange ---

// What one thread of this process has done so far: its context switches (given up while waiting,
// and taken away) and its run time, from /proc/self/task.
struct ThreadCounts {
  long tid = 0;
  int64_t voluntary = 0;
  int64_t involuntary = 0;
  int64_t runNs = 0;
};

std::vector<ThreadCounts> CountThreads() {
  std::vector<ThreadCounts> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    ThreadCounts counts;
    counts.tid = std::atol(entry->d_name);
    const std::string folder = std::string("/proc/self/task/") + entry->d_name;
    if (FILE* status = std::fopen((folder + "/status").c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        long long value = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1) counts.voluntary = value;
        if (std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &value) == 1) counts.involuntary = value;
      }
      std::fclose(status);
    }
    if (FILE* schedule = std::fopen((folder + "/schedstat").c_str(), "r")) {
      long long run = 0;
      if (std::fscanf(schedule, "%lld", &run) == 1) counts.runNs = run;
      std::fclose(schedule);
    }
    threads.push_back(counts);
  }
  closedir(tasks);
  return threads;
}

// Runs `exchange` `count` times and prints, per exchange, the caller's and the other threads'
// context switches and run time, and the wall time.
template <typename Exchange>
bool CountExchanges(const char* name, int count, int gapMs, Exchange exchange) {
  const long self = static_cast<long>(syscall(SYS_gettid));
  const std::vector<ThreadCounts> before = CountThreads();
  std::vector<int64_t> latencies;
  latencies.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int64_t start = NowNs();
    if (!exchange(static_cast<uint16_t>((i * 2) % 0x2400))) {
      std::fprintf(stderr, "%s: exchange %d failed\n", name, i);
      return false;
    }
    latencies.push_back(NowNs() - start);
    if (gapMs > 0) {
      timespec pause{0, gapMs * 1000000L};
      while (nanosleep(&pause, &pause) != 0) {
      }
    }
  }
  const std::vector<ThreadCounts> after = CountThreads();
  ThreadCounts caller, others;
  for (const ThreadCounts& end : after) {
    ThreadCounts start;
    for (const ThreadCounts& b : before) {
      if (b.tid == end.tid) start = b;
    }
    ThreadCounts& into = end.tid == self ? caller : others;
    into.voluntary += end.voluntary - start.voluntary;
    into.involuntary += end.involuntary - start.involuntary;
    into.runNs += end.runNs - start.runNs;
  }
  const double n = count;
  const Figures figures = Summarise(latencies);
  std::printf(
      "%-11s median %6.1f us  p99 %7.1f us | caller: switches %.3f + %.3f taken, run %5.2f us |"
      " other threads: switches %.3f + %.3f taken, run %5.2f us   (per exchange)\n",
      name, figures.median, figures.p99, caller.voluntary / n, caller.involuntary / n,
      static_cast<double>(caller.runNs) / n / 1e3, others.voluntary / n, others.involuntary / n,
      static_cast<double>(others.runNs) / n / 1e3);
  return true;
}

// Counts for each side that `which` names (all when empty), against one board.
int CountMain(int count, const std::string& which, int gapMs) {
  constexpr int kWarmUp = 50;
  const auto wanted = [&](const char* side) { return which.empty() || which == side; };
  BoardProcess board;
  if (!board.Start()) {
    std::fprintf(stderr, "no virtual board\n");
    return 1;
  }
  bool ok = true;
  if (ok && wanted("raw")) {
    RawLink link;
    uint16_t sequence = 0;
    ok = OpenRawLink(board.slavePath, link, sequence);
    const auto word = [&](uint16_t address) { return link.RoundTrip(++sequence, address); };
    for (int i = 0; ok && i < kWarmUp; ++i) ok = word(0);
    ok = ok && CountExchanges("raw", count, gapMs, word);
    link.Close();
  }
  if (ok && wanted("connection")) {
    NFSSER* connection = OpenConnection(board.slavePath);
    ok = connection != nullptr;
    const auto word = [&](uint16_t address) { return ConnectionExchange(*connection, address); };
    for (int i = 0; ok && i < kWarmUp; ++i) ok = word(0);
    ok = ok && CountExchanges("connection", count, gapMs, word);
    if (connection != nullptr) CloseConnection(connection);
  }
#if defined(ZEL_BENCH_LIBMODBUS)
  if (ok && wanted("modbus")) {
    zel::bench::ModbusServerProcess server;
    zel::bench::ModbusClient client;
    ok = server.Start() && client.Open(server.slavePath);
    const auto word = [&](uint16_t address) { return client.ReadOne(address); };
    for (int i = 0; ok && i < kWarmUp; ++i) ok = word(0);
    ok = ok && CountExchanges("libmodbus", count, gapMs, word);
    client.Close();
    server.Stop();
  }
#else
  if (wanted("modbus")) std::printf("libmodbus: this build has no libmodbus (install libmodbus-dev)\n");
#endif
  board.Stop();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--counts") == 0) {
    const std::string which = argc > 3 && std::strcmp(argv[3], "all") != 0 ? argv[3] : "";
    return CountMain(argc > 2 ? std::atoi(argv[2]) : 2000, which, argc > 4 ? std::atoi(argv[4]) : 0);
  }
  const bool tracingOnly = argc > 1 && std::strcmp(argv[1], "--tracing") == 0;
  if (tracingOnly) {
    --argc;
    ++argv;
  }
  // Short rounds: a machine whose load changes shifts both kinds of sample alike.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 5;
  const int gapMs = argc > 4 ? std::atoi(argv[4]) : 0;
  const int blocksPerRound = std::max(1, perRound / 2);
  constexpr int kWarmUp = 5;

  BoardProcess board;
  if (!board.Start()) {
    std::fprintf(stderr, "no virtual board\n");
    return 1;
  }
  if (tracingOnly) {
    const bool traced = MeasureTracing(board.slavePath, rounds, perRound, kWarmUp);
    board.Stop();
    if (!traced) std::fprintf(stderr, "traced exchanges failed\n");
    return traced ? 0 : 1;
  }
  // Raw round trips and connection exchanges take turns in short slices, each on a fresh open of
  // the board's line, so that a change of machine load hits both alike.
  constexpr int kSlices = 20;

  std::vector<int64_t> allRaw;
  std::vector<int64_t> allExchange;
  std::vector<double> medianRatios, p99Ratios, cpuRatios, blockRatios;
  // The same figures against libmodbus's one-register read, CPU, and 125-register throughput.
  std::vector<double> peerMedianRatios, peerCpuRatios, peerBlockRatios;
  std::vector<int64_t> allPeer;
#if defined(ZEL_BENCH_LIBMODBUS)
  zel::bench::ModbusServerProcess modbusServer;
  const bool withPeer = modbusServer.Start();
  if (!withPeer) std::printf("libmodbus peer: the server did not start; measured without it\n");
#else
  const bool withPeer = false;
  std::printf("libmodbus peer: this build has no libmodbus (install libmodbus-dev); measured without it\n");
#endif
  int boardRestarts = 0;
  uint16_t rawSequence = 0;
  std::printf("round  READ_WORD raw/conn median us   p99 us         CPU us/exchange   READ_DATA %u MB/s\n",
              kBlockBytes);
  for (int round = 0; round < rounds; ++round) {
    Side warmUp;
    Side raw;
    Side lib;
    Side peer;
    peer.blockBytes = 2.0 * zel::bench::kModbusBlockRegistersOrZero;
    const int exchanges = std::max(1, perRound / kSlices);
    const int blocks = std::max(1, blocksPerRound / kSlices);
    for (int slice = 0; slice < kSlices; ++slice) {
      RawLink link;
      if (!OpenRawLink(board.slavePath, link, rawSequence)) {
        // Seen rarely after many reopens: the virtual board stops reading its line. A new board
        // (same firmware, new pseudo-terminal) lets the run go on; the figures are unaffected.
        link.Close();
        board.Stop();
        ++boardRestarts;
        if (!board.Start() || !OpenRawLink(board.slavePath, link, rawSequence)) {
          std::fprintf(stderr, "raw link did not come up\n");
          return 1;
        }
      }
      const auto rawWord = [&](uint16_t address) { return link.RoundTrip(++rawSequence, address); };
      const auto rawBlock = [&](uint16_t address) {
        return link.ReadBlock(++rawSequence, address, kBlockBytes);
      };
      const bool rawDone = MeasureSlice(kWarmUp, 1, rawWord, rawBlock, warmUp) &&
                           MeasureSlice(exchanges, blocks, rawWord, rawBlock, raw, gapMs);
      link.Close();
      if (!rawDone) {
        std::fprintf(stderr, "raw round trip failed\n");
        return 1;
      }

      NFSSER* connection = OpenConnection(board.slavePath);
      if (connection == nullptr) {
        std::fprintf(stderr, "connection did not come up\n");
        return 1;
      }
      const auto libWord = [&](uint16_t address) { return ConnectionExchange(*connection, address); };
      const auto libBlock = [&](uint16_t address) { return ConnectionReadBlock(*connection, address); };
      const bool libDone = MeasureSlice(kWarmUp, 1, libWord, libBlock, warmUp) &&
                           MeasureSlice(exchanges, blocks, libWord, libBlock, lib, gapMs);
      CloseConnection(connection);
      if (!libDone) {
        std::fprintf(stderr, "exchange failed\n");
        return 1;
      }
#if defined(ZEL_BENCH_LIBMODBUS)
      if (withPeer) {
        zel::bench::ModbusClient client;
        if (!client.Open(modbusServer.slavePath)) {
          std::fprintf(stderr, "libmodbus client did not connect\n");
          return 1;
        }
        const auto peerWord = [&](uint16_t address) { return client.ReadOne(address); };
        const auto peerBlock = [&](uint16_t address) { return client.ReadBlock(address); };
        if (!MeasureSlice(kWarmUp, 1, peerWord, peerBlock, warmUp) ||
            !MeasureSlice(exchanges, blocks, peerWord, peerBlock, peer, gapMs)) {
          std::fprintf(stderr, "libmodbus read failed\n");
          return 1;
        }
      }
#endif
    }

    allRaw.insert(allRaw.end(), raw.latencies.begin(), raw.latencies.end());
    allExchange.insert(allExchange.end(), lib.latencies.begin(), lib.latencies.end());
    const Figures rawFigures = Summarise(raw.latencies);
    const Figures libFigures = Summarise(lib.latencies);
    medianRatios.push_back(libFigures.median / rawFigures.median);
    p99Ratios.push_back(libFigures.p99 / rawFigures.p99);
    cpuRatios.push_back(lib.CpuPerExchange() / raw.CpuPerExchange());
    blockRatios.push_back(lib.BlockBytesPerSecond() / raw.BlockBytesPerSecond());
    std::printf("%5d  %6.1f /%6.1f  %7.1f /%7.1f   %5.1f /%5.1f   %6.2f /%6.2f", round, rawFigures.median,
                libFigures.median, rawFigures.p99, libFigures.p99, raw.CpuPerExchange() * 1e6,
                lib.CpuPerExchange() * 1e6, raw.BlockBytesPerSecond() / 1e6, lib.BlockBytesPerSecond() / 1e6);
    if (withPeer) {
      allPeer.insert(allPeer.end(), peer.latencies.begin(), peer.latencies.end());
      const Figures peerFigures = Summarise(peer.latencies);
      peerMedianRatios.push_back(libFigures.median / peerFigures.median);
      peerCpuRatios.push_back(lib.CpuPerExchange() / peer.CpuPerExchange());
      peerBlockRatios.push_back(lib.BlockBytesPerSecond() / peer.BlockBytesPerSecond());
      std::printf("   | libmodbus %6.1f us  %5.1f us CPU  %6.2f MB/s", peerFigures.median,
                  peer.CpuPerExchange() * 1e6, peer.BlockBytesPerSecond() / 1e6);
    }
    std::printf("\n");
  }

  const Figures rawFigures = Summarise(allRaw);
  const Figures exchangeFigures = Summarise(allExchange);
  std::printf("READ_WORD round trips against the virtual board, %d rounds x %d each (board restarts: %d)\n",
              rounds, perRound, boardRestarts);
  std::printf("  raw write/poll/read (9 + 11 bytes): median %8.1f us   p99 %8.1f us\n", rawFigures.median,
              rawFigures.p99);
  std::printf("  connection exchange               : median %8.1f us   p99 %8.1f us\n",
              exchangeFigures.median, exchangeFigures.p99);
  if (!allPeer.empty()) {
    const Figures peerFigures = Summarise(allPeer);
    std::printf("  libmodbus RTU, one register       : median %8.1f us   p99 %8.1f us\n", peerFigures.median,
                peerFigures.p99);
  }
  std::printf("Connection / raw, per round:\n");
  PrintSpread("READ_WORD median latency", medianRatios, "<= 1.25 every round", Judge::MaxAtMost, 1.25);
  PrintSpread("READ_WORD p99 latency", p99Ratios, "<= 2");
  PrintSpread("CPU per READ_WORD exchange", cpuRatios, "<= 1.5", Judge::MedianAtMost, 1.5);
  PrintSpread("READ_DATA 768-byte throughput", blockRatios, ">= 0.9", Judge::MedianAtLeast, 0.9);
  if (withPeer) {
    // Median over the rounds: both sides see the same load within a round, not across rounds.
    std::printf("Connection / libmodbus RTU client, per round:\n");
    PrintSpread("READ_WORD / one-register median", peerMedianRatios, "<= 1.0", Judge::MedianAtMost, 1.0);
    PrintSpread("CPU per READ_WORD / per read", peerCpuRatios, "<= 1.0", Judge::MedianAtMost, 1.0);
    PrintSpread("768-byte / 125-register MB/s", peerBlockRatios, "for reference");
  }
#if defined(ZEL_BENCH_LIBMODBUS)
  modbusServer.Stop();
#endif

  NFSSER* idle = OpenConnection(board.slavePath);
  if (idle == nullptr) {
    std::fprintf(stderr, "connection did not come up\n");
    return 1;
  }
  const double idleShare = CoreShare(idleSeconds);
  std::printf("Open idle connection over %d s: %.4f %% of one core   (target: < 0.1 %%)  %s\n", idleSeconds,
              idleShare, idleShare < 0.1 ? "held" : "MISSED");
  if (!ConnectionStartAuto(*idle, zel::wire::kMinInterval)) {
    std::fprintf(stderr, "auto transfer did not start\n");
    return 1;
  }
  const double streamShare = CoreShare(idleSeconds);
  (void)ConnectionStartAuto(*idle, 0);
  CloseConnection(idle);
  std::printf(
      "Open connection streaming snapshots at interval %u over %d s: %.4f %% of one core   (target: < 2 "
      "%%)\n",
      zel::wire::kMinInterval, idleSeconds, streamShare);

  RemoteExchanges(board.slavePath, std::max(1, rounds / 4), perRound, idleSeconds);
  if (!MeasureTracing(board.slavePath, rounds, perRound, kWarmUp)) {
    std::fprintf(stderr, "traced exchanges failed\n");
    return 1;
  }

  board.Stop();
  return 0;
}
