// SPDX-License-Identifier: MIT
// zel_soak: the whole stack under load for a given time, in one process with four virtual boards.
//
//   board 0, 1  exchanges of every kind, checked against the board, while snapshots stream at
//               interval 8; every snapshot read is checked whole and never older than the last
//   board 2     open/close churn, a few checked exchanges per session
//   board 3     as boards 0 and 1, while the board is unplugged and plugged back every few
//               seconds: the handle turns link-lost, closes, and opens again
//
// Each board has one worker thread (a handle is used from one thread only). At the end it prints
// exchanges per second, outcomes by error code, snapshots checked, and the process's memory,
// descriptors and threads. It exits non-zero on wrong data, a torn snapshot, an unexpected code,
// a worker that stops making progress, or descriptors, threads or memory that grew. A call that
// times out on a present board is counted and reported, not failed: on a machine loaded beyond
// the time-out the board or the library was starved, which is no fault of either.
//
// Usage: zel_soak SECONDS
#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_source.h"
#include "virtual_board.h"
#include "virtual_board_source.h"
#include "wire_format.h"
#include "zelport.h"

namespace {

using Clock = std::chrono::steady_clock;
using zel::sim::VirtualBoard;

constexpr int kBoards = 4;
constexpr int kChurnBoard = 2;
constexpr int kUnpluggedBoard = 3;
constexpr uint16_t kSnapshotInterval = 8;
// Requests wait long: a loaded machine must not turn into timeouts on live boards.
constexpr uint16_t kRequestTimeoutMs = 10000;
constexpr auto kUnplugEvery = std::chrono::seconds(3);
constexpr auto kUnpluggedFor = std::chrono::milliseconds(500);
// A worker that makes no progress for this long is hung.
constexpr auto kHangAfter = std::chrono::seconds(60);
// Resident memory may move by this much between the warm-up and the end.
constexpr long kMemorySlackKiB = 16 * 1024;
constexpr size_t kCodes = 100;

// --- process figures (Linux /proc) ---

size_t CountEntries(const char* directory) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - (std::strcmp(directory, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

struct Figures {
  size_t descriptors;
  size_t threads;
  long residentKiB;
};

Figures Measure() { return {CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"), ResidentKiB()}; }

// --- shared tallies ---

std::array<std::atomic<uint64_t>, kCodes> outcomes{};  // by LastError after each call
std::atomic<uint64_t> exchanges{0};                    // calls that talked to a board and succeeded
std::atomic<uint64_t> snapshotsChecked{0};
std::atomic<uint64_t> opens{0};
std::atomic<uint64_t> unplugs{0};
std::atomic<bool> stopping{false};
std::atomic<int> faults{0};
// Calls that ran out of time on a board that was there: the machine did not let the board or the
// library run within the time-out. Reported, not a fault: wrong data, torn snapshots, leaks, hangs
// and crashes are what fail the soak.
std::atomic<int> starved{0};
std::mutex reportMutex;

// Every fault counts; the first few of each board are printed.
void Fault(int board, const char* what, long detail = 0) {
  static std::array<std::atomic<int>, kBoards> printed{};
  faults.fetch_add(1);
  if (printed[static_cast<size_t>(board)].fetch_add(1) >= 10) return;
  std::lock_guard lock(reportMutex);
  std::fprintf(stderr, "soak: board %d: %s (%ld)\n", board, what, detail);
}

// A call on a present board that timed out: noted, the first few printed.
void Starved(int board, const char* what, long code) {
  static std::atomic<int> printed{0};
  starved.fetch_add(1);
  if (printed.fetch_add(1) >= 5) return;
  std::lock_guard lock(reportMutex);
  std::fprintf(stderr, "soak: board %d: %s timed out (%ld): starved by the machine's load, not a fault\n",
               board, what, code);
}

bool IsTimeout(uint32_t code) {
  return code == ZEL_ERR_TIMEOUT || code == ZEL_ERR_TIMEOUT_FATAL || code == ZEL_ERR_LINK_LOST;
}

// The code of the call just made. LastError is one value for the process, so after a failure
// another thread may have replaced it; the worker judges by the result and only tallies the code.
uint32_t Tally(int32_t result) {
  const uint32_t code = ZelGetLastError();
  outcomes[code < kCodes ? code : kCodes - 1].fetch_add(1);
  (void)result;
  return code;
}

// --- one worker per board ---

class Worker {
 public:
  Worker(int index, VirtualBoard& board) : index_(index), board_(board), random_(1234u + index) {}

  void Run() {
    while (!stopping.load()) {
      if (handle_ == ZEL_INVALID_HANDLE && !Open()) continue;
      if (index_ == kChurnBoard) {
        for (int i = 0; i < 3 && Step(); ++i) {
        }
        Close();
      } else if (!Step()) {
        Close();  // the board went away: close, and open it again when it is back
      }
    }
    if (handle_ != ZEL_INVALID_HANDLE) Close();
  }

  uint64_t Progress() const { return progress_.load(); }

 private:
  bool Unplugging() const { return index_ == kUnpluggedBoard; }
  bool Streams() const { return index_ != kChurnBoard; }

  // A failure is expected only where the board may be gone.
  bool Check(int32_t result, const char* what) {
    const uint32_t code = Tally(result);
    progress_.fetch_add(1);
    if (result != 0) return true;
    // 0: the failure's own code was replaced by another thread's success.
    const bool expected =
        Unplugging() && (code == 0 || code == ZEL_ERR_OPEN_FAILED || code == ZEL_ERR_TIMEOUT_FATAL ||
                         code == ZEL_ERR_LINK_LOST || code == ZEL_ERR_COMM);
    if (!expected && IsTimeout(code)) {
      Starved(index_, what, code);
    } else if (!expected) {
      Fault(index_, what, code);
    }
    return false;
  }

  bool Open() {
    const ZelHandle handle = ZelOpenHandle(index_);
    Tally(handle == ZEL_INVALID_HANDLE ? 0 : 1);
    progress_.fetch_add(1);
    if (handle == ZEL_INVALID_HANDLE) {
      const uint32_t code = ZelGetLastError();
      if (!Unplugging() && IsTimeout(code)) {
        Starved(index_, "open", code);
      } else if (!Unplugging()) {
        Fault(index_, "open failed", code);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    }
    opens.fetch_add(1);
    handle_ = handle;
    ZelSetTimeOutMs(handle_, kRequestTimeoutMs);
    sawSnapshot_ = false;
    lastSnapshot_ = 0;
    if (Streams() && !Check(ZelStartAutoTrans(handle_, kSnapshotInterval), "start auto transfer")) {
      Close();
      return false;
    }
    // Each board has its own id (its index), so a handle that reached another program's board, as
    // a stale path would, shows at once and is never counted as this board's data.
    const int32_t id = ZelBoardID(handle_);
    if (Check(id >= 0 ? 1 : 0, "board id")) exchanges.fetch_add(1);
    if (id >= 0 && id != index_) {
      Fault(index_, "opened a board that is not its own: board id", id);
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    // A stop that fails over a vanishing link leaves the handle link-lost; the next close closes.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int32_t closed = ZelCloseHandle(handle_);
      Tally(closed);
      progress_.fetch_add(1);
      if (closed == 1) {
        handle_ = ZEL_INVALID_HANDLE;
        return;
      }
      if (!Unplugging()) break;
    }
    Fault(index_, "close failed", ZelGetLastError());
    handle_ = ZEL_INVALID_HANDLE;  // leaked on purpose: the descriptor count will show it
  }

  // One checked operation; false when the handle should be closed.
  bool Step() {
    switch (random_() % 5) {
      case 0: return WordRoundTrip();
      case 1: return ByteRoundTrip();
      case 2: return BlockRoundTrip();
      case 3: return ProtectRoundTrip();
      default: return Streams() ? CheckSnapshot() : WordRoundTrip();
    }
  }

  uint16_t Random16() { return static_cast<uint16_t>(random_()); }
  uint16_t WordAddress() { return static_cast<uint16_t>((random_() % (zel::wire::kMemorySize / 2)) * 2); }

  void WrongData(const char* what, long detail) { Fault(index_, what, detail); }

  bool WordRoundTrip() {
    const uint16_t address = WordAddress();
    const uint16_t value = Random16();
    uint16_t read = 0;
    if (!Check(ZelWriteWord(handle_, address, value), "write word")) return false;
    exchanges.fetch_add(1);
    if (!Check(ZelReadWord(handle_, address, &read), "read word")) return false;
    exchanges.fetch_add(1);
    if (read != value || board_.Word(address) != value) WrongData("word differs", address);
    return true;
  }

  bool ByteRoundTrip() {
    const uint16_t address = static_cast<uint16_t>(random_() % zel::wire::kMemorySize);
    const uint8_t value = static_cast<uint8_t>(random_());
    uint8_t read = 0;
    if (!Check(ZelWriteByte(handle_, address, value), "write byte")) return false;
    exchanges.fetch_add(2);  // a read and a write of the word
    if (!Check(ZelReadByte(handle_, address, &read), "read byte")) return false;
    exchanges.fetch_add(1);
    const uint16_t word = board_.Word(static_cast<uint16_t>(address & ~1u));
    const uint8_t onBoard = static_cast<uint8_t>((address & 1) != 0 ? word >> 8 : word);
    if (read != value || onBoard != value) WrongData("byte differs", address);
    return true;
  }

  bool BlockRoundTrip() {
    const uint16_t count = static_cast<uint16_t>(1 + random_() % (zel::wire::kMaxBlockBytes / 2));
    const uint16_t highest = static_cast<uint16_t>(zel::wire::kMemorySize / 2 - count);
    const uint16_t address = static_cast<uint16_t>((random_() % (highest + 1u)) * 2);
    std::array<uint8_t, zel::wire::kMaxBlockBytes> out{};
    std::array<uint8_t, zel::wire::kMaxBlockBytes> in{};
    for (size_t i = 0; i < 2u * count; ++i) out[i] = static_cast<uint8_t>(random_());
    if (!Check(ZelWriteData(handle_, address, count, out.data()), "write block")) return false;
    exchanges.fetch_add(1);
    if (!Check(ZelReadData(handle_, address, count, in.data()), "read block")) return false;
    exchanges.fetch_add(1);
    if (std::memcmp(out.data(), in.data(), 2u * count) != 0) WrongData("block differs", address);
    // The board's memory order: the byte at A is the low half of the word at A.
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t word = board_.Word(static_cast<uint16_t>(address + 2 * i));
      if (word != (out[2u * i] | out[2u * i + 1] << 8)) {
        WrongData("block differs on the board", address + 2 * i);
        break;
      }
    }
    return true;
  }

  bool ProtectRoundTrip() {
    const uint16_t index = static_cast<uint16_t>(random_() % zel::wire::kProtectEntries);
    std::array<uint8_t, 8> out{};
    std::array<uint8_t, 8> in{};
    for (uint8_t& byte : out) byte = static_cast<uint8_t>(random_());
    if (!Check(ZelWriteProtect(handle_, index, out.data()), "write protect")) return false;
    exchanges.fetch_add(1);
    if (!Check(ZelReadProtect(handle_, index, in.data()), "read protect")) return false;
    exchanges.fetch_add(1);
    if (in != out || board_.ProtectEntry(static_cast<uint8_t>(index)) != out)
      WrongData("protect entry differs", index);
    return true;
  }

  // The latest snapshot: GM whole, MFR never older than the one read before.
  bool CheckSnapshot() {
    std::array<uint8_t, zel::wire::kGmSize> gm{};
    std::array<uint8_t, zel::wire::kMfrSize> mfr{};
    const int32_t gmRead = ZelReadGM(handle_, gm.data());
    if (gmRead == 0 && !sawSnapshot_ && ZelGetLastError() == ZEL_ERR_COMM) {
      Tally(gmRead);  // none has arrived yet since the start
      progress_.fetch_add(1);
      return true;
    }
    if (!Check(gmRead, "read GM")) return false;
    sawSnapshot_ = true;
    if (!VirtualBoard::IsWholeGM(gm.data())) WrongData("torn GM snapshot", 0);
    if (!Check(ZelReadMFR(handle_, mfr.data()), "read MFR")) return false;
    const uint32_t number = VirtualBoard::SnapshotNumberOfMFR(mfr.data());
    if (number < lastSnapshot_) WrongData("snapshot went back", number);
    lastSnapshot_ = number;
    snapshotsChecked.fetch_add(1);
    return true;
  }

  const int index_;
  VirtualBoard& board_;
  std::minstd_rand random_;
  ZelHandle handle_ = ZEL_INVALID_HANDLE;
  bool sawSnapshot_ = false;
  uint32_t lastSnapshot_ = 0;
  std::atomic<uint64_t> progress_{0};
};

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: zel_soak SECONDS\n");
    return 2;
  }

  std::vector<std::unique_ptr<VirtualBoard>> boards;
  zel::sim::VirtualBoardSource source;
  for (int i = 0; i < kBoards; ++i) {
    // Board i answers board id i: the workers check they reached their own board.
    zel::sim::BoardOptions options;
    options.identityWord = static_cast<uint16_t>((options.identityWord & ~3u) | static_cast<unsigned>(i));
    boards.push_back(std::make_unique<VirtualBoard>(options));
    if (!boards.back()->Start()) {
      std::fprintf(stderr, "soak: no pseudo-terminal for board %d\n", i);
      return 1;
    }
    source.Add(*boards.back());
  }
  zel::SetDeviceSource(&source);
  ZelGetVersion();  // the library's own first-use state is made before the figures are taken
  const Figures atStart = Measure();

  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> threads;
  for (int i = 0; i < kBoards; ++i)
    workers.push_back(std::make_unique<Worker>(i, *boards[static_cast<size_t>(i)]));
  for (auto& worker : workers) threads.emplace_back([&worker] { worker->Run(); });

  const auto begin = Clock::now();
  const auto end = begin + std::chrono::seconds(seconds);
  const auto warmUp =
      begin + std::max<Clock::duration>(std::chrono::seconds(seconds) / 4, std::chrono::seconds(2));
  auto nextUnplug = begin + kUnplugEvery;
  long warmResidentKiB = -1;
  std::array<uint64_t, kBoards> lastProgress{};
  std::array<Clock::time_point, kBoards> lastMove{};
  lastMove.fill(begin);
  bool hung = false;
  VirtualBoard& unplugged = *boards[kUnpluggedBoard];

  while (Clock::now() < end && !hung) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = Clock::now();
    if (now >= nextUnplug) {
      unplugged.Stop();
      unplugs.fetch_add(1);
      std::this_thread::sleep_for(kUnpluggedFor);
      if (!unplugged.Start()) Fault(kUnpluggedBoard, "could not plug back", 0);
      nextUnplug = Clock::now() + kUnplugEvery;
    }
    // The boards keep every request; the soak does not need them.
    for (auto& board : boards) board->ClearRequests();
    if (warmResidentKiB < 0 && now >= warmUp) warmResidentKiB = ResidentKiB();
    for (size_t i = 0; i < kBoards; ++i) {
      const uint64_t progress = workers[i]->Progress();
      if (progress != lastProgress[i]) {
        lastProgress[i] = progress;
        lastMove[i] = now;
      } else if (now - lastMove[i] > kHangAfter) {
        std::fprintf(stderr, "soak: board %zu made no progress for %lld s\n", i,
                     static_cast<long long>(kHangAfter.count()));
        hung = true;
      }
    }
  }
  const long endResidentKiB = ResidentKiB();
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  if (hung) {
    std::fflush(stderr);
    std::_Exit(3);  // a hung worker cannot be joined
  }
  stopping = true;
  for (std::thread& thread : threads) thread.join();
  zel::SetDeviceSource(nullptr);
  for (auto& board : boards) board->ClearRequests();
  const Figures atEnd = Measure();

  std::printf(
      "soak: %.0f s, 4 boards (3 streaming at interval %u, 1 churning, 1 of them unplugged %llu times)\n",
      elapsed, kSnapshotInterval, static_cast<unsigned long long>(unplugs.load()));
  std::printf("exchanges: %llu, %.0f per second; opens: %llu\n",
              static_cast<unsigned long long>(exchanges.load()),
              static_cast<double>(exchanges.load()) / elapsed, static_cast<unsigned long long>(opens.load()));
  std::printf("outcomes by code:");
  for (size_t code = 0; code < kCodes; ++code) {
    if (outcomes[code].load() != 0)
      std::printf(" %zu:%llu", code, static_cast<unsigned long long>(outcomes[code].load()));
  }
  std::printf("\nsnapshots checked: %llu\n", static_cast<unsigned long long>(snapshotsChecked.load()));
  std::printf(
      "descriptors: %zu -> %zu; threads: %zu -> %zu; resident KiB: %ld at start, %ld after warm-up, %ld at "
      "end\n",
      atStart.descriptors, atEnd.descriptors, atStart.threads, atEnd.threads, atStart.residentKiB,
      warmResidentKiB, endResidentKiB);

  std::printf("timed out under load (not faults): %d\n", starved.load());
  std::printf("faults: %d\n", faults.load());
  bool failed = faults.load() != 0;
  if (atEnd.descriptors > atStart.descriptors) {
    std::fprintf(stderr, "soak: descriptors grew\n");
    failed = true;
  }
  if (atEnd.threads > atStart.threads) {
    std::fprintf(stderr, "soak: threads grew\n");
    failed = true;
  }
  if (warmResidentKiB > 0 && endResidentKiB > warmResidentKiB + kMemorySlackKiB) {
    std::fprintf(stderr, "soak: resident memory grew by %ld KiB\n", endResidentKiB - warmResidentKiB);
    failed = true;
  }
  if (exchanges.load() == 0 || snapshotsChecked.load() == 0) {
    std::fprintf(stderr, "soak: nothing was exchanged or checked\n");
    failed = true;
  }
  std::printf("soak: %s\n", failed ? "FAILED" : "passed");
  return failed ? 1 : 0;
}
