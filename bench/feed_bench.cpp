// SPDX-License-Identifier: MIT
// Feed throughput on a long stream of mixed frames (528-byte snapshots, 776-byte block answers,
// small answers) cut into 2048-byte chunks, as the reader thread hands them over, beside a plain
// memcpy of the same chunks. Each block answer lands in a registered destination, as in a real
// exchange. The run ends with the two rates and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame_protocol.h"

namespace {

using namespace zel;

constexpr size_t kChunkSize = 2048;  // what the reader thread hands to Feed at most
constexpr size_t kCycles = 512;      // snapshot, block answer and small answers, this many times

void AppendFrame(std::vector<uint8_t>& stream, uint8_t command, uint16_t sequence,
                 const std::vector<uint8_t>& body) {
  stream.insert(stream.end(),
                {wire::kStx, command, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence),
                 0x01, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())});
  stream.insert(stream.end(), body.begin(), body.end());
  stream.push_back(wire::kEtx);
}

// Block answers carry the sequence numbers 1, 2, 3, ... so each matches the next registration.
std::vector<uint8_t> MixedStream() {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> snapshot(wire::kSnapshotSize);
  std::vector<uint8_t> block(1 + wire::kMaxBlockBytes);
  block[0] = wire::kResultOk;
  for (size_t cycle = 0; cycle < kCycles; ++cycle) {
    // Bodies full of STX and ETX bytes cost nothing extra: the length field ends a frame.
    for (size_t j = 0; j < snapshot.size(); ++j) snapshot[j] = static_cast<uint8_t>(cycle + j);
    for (size_t j = 1; j < block.size(); ++j) block[j] = static_cast<uint8_t>(cycle * 3 + j);
    const uint16_t sequence = static_cast<uint16_t>(cycle + 1);
    AppendFrame(stream, wire::SNAPSHOT, 0, snapshot);
    AppendFrame(stream, wire::READ_DATA, sequence, block);
    AppendFrame(stream, wire::READ_WORD, 0x7000, {wire::kResultOk, 0x12, 0x34});
    AppendFrame(stream, wire::WRITE_WORD, 0x7001, {wire::kResultOk});
    AppendFrame(stream, wire::GET_VERSION, 0x7002, {wire::kResultOk, 1, 2, 3});
  }
  return stream;
}

const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = MixedStream();
  return stream;
}

struct BenchEngine {
  FrameProtocol fp{};
  alignas(8) uint8_t snapshot0[wire::kSnapshotSize];
  alignas(8) uint8_t snapshot1[wire::kSnapshotSize];
  uint8_t transmit[4096];
  uint8_t ring[8192];
  ResponseRecord record{};
  uint8_t destination[wire::kMaxBlockBytes];
  uint16_t nextSequence = 1;
  size_t blocks = 0;

  BenchEngine() {
    fp.owner = this;
    const ProtocolConfig config = {nullptr, OnNotify,        snapshot0,   snapshot1, transmit,
                                   ring,    sizeof transmit, sizeof ring, 0};
    Init(&fp, &config);
    Register();
  }
  void Register() { SetPending(&fp, &record, destination, sizeof destination, nextSequence++); }
  // Each accepted block answer completes its exchange; the next one is registered at once.
  static void OnNotify(void* owner, uint8_t command) {
    auto* self = static_cast<BenchEngine*>(owner);
    if (command == wire::READ_DATA) {
      ++self->blocks;
      self->Register();
    }
  }
};

void BM_Feed(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  for (auto _ : state) {
    state.PauseTiming();
    BenchEngine engine;
    state.ResumeTiming();
    for (size_t at = 0; at < stream.size(); at += kChunkSize) {
      Feed(&engine.fp, stream.data() + at, std::min(kChunkSize, stream.size() - at));
    }
    benchmark::DoNotOptimize(engine.destination);
    if (engine.blocks != kCycles) state.SkipWithError("a block answer was lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Feed);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  static uint8_t target[8192];
  for (auto _ : state) {
    size_t into = 0;
    for (size_t at = 0; at < stream.size(); at += kChunkSize) {
      const size_t length = std::min(kChunkSize, stream.size() - at);
      std::memcpy(target + into, stream.data() + at, length);
      into = (into + kChunkSize) % sizeof target;
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Memcpy);

// Prints as usual and keeps each run's rate, for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
  }
  void PrintRatio() const {
    const auto feed = rates_.find("BM_Feed");
    const auto copy = rates_.find("BM_Memcpy");
    if (feed == rates_.end() || copy == rates_.end() || copy->second <= 0) return;
    std::printf("\nFeed   %10.1f MB/s\nmemcpy %10.1f MB/s\nfeed/memcpy %.3f\n", feed->second / 1e6,
                copy->second / 1e6, feed->second / copy->second);
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
