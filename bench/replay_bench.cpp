// SPDX-License-Identifier: MIT
// Replay costs: loading a capture of a million records (time, and the memory the session holds
// against the file's size), and one ZelReadWord round trip answered by a replaying board beside
// the same round trip answered by the board's firmware.
//
// The capture is made with the library's own pcapng writer: a section, one board, and requests
// (word reads over the whole memory, a block read every 16th) each followed by its answer.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame_codec.h"
#include "pcapng_writer.h"
#include "recorded_session.h"
#include "replay_answers.h"
#include "virtual_board.h"
#include "wire_format.h"
#include "zelport.h"

namespace {

using namespace zel;

// Writes a capture of `records` records (half requests, half answers) to `path`.
void WriteCapture(const std::string& path, size_t records, uint16_t onlyAddress = 0xFFFF) {
  FILE* file = std::fopen(path.c_str(), "wb");
  std::vector<uint8_t> block(1 << 16);
  auto put = [&](size_t size) { std::fwrite(block.data(), 1, size, file); };
  put(pcapng::WriteSectionHeader(block.data(), block.size()));
  const std::string name = "/dev/ttyACM0";
  put(pcapng::WriteInterface(block.data(), block.size(), name.data(), name.size()));
  uint64_t time = 1'700'000'000'000'000'000u;
  // The firmware query every open makes.
  const std::vector<uint8_t> version{wire::kStx, wire::GET_VERSION, 0xFF, 0xFF, 0, 0, wire::kEtx};
  const auto versionAnswer =
      sim::EncodeResponse(wire::GET_VERSION, 0xFFFF, 0, {wire::kResultOk, 0x23, 0x01, 0});
  put(pcapng::WritePacket(block.data(), block.size(), 0, time, pcapng::Direction::kToBoard, version.data(),
                          version.size()));
  put(pcapng::WritePacket(block.data(), block.size(), 0, time + 1000, pcapng::Direction::kFromBoard,
                          versionAnswer.data(), versionAnswer.size()));
  for (size_t i = 0; i < records / 2; ++i) {
    const auto sequence = static_cast<uint16_t>(i);
    const auto address =
        onlyAddress != 0xFFFF ? onlyAddress : static_cast<uint16_t>((i * 2) % wire::kMemorySize);
    const bool block16 = onlyAddress == 0xFFFF && i % 16 == 15;
    std::vector<uint8_t> request{wire::kStx, block16 ? wire::READ_DATA : wire::READ_WORD, 0, 0, 0, 0};
    wire::StoreBigEndian16(&request[2], sequence);
    std::vector<uint8_t> payload{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    if (block16) payload.insert(payload.end(), {0, 16});
    wire::StoreBigEndian16(&request[4], static_cast<uint16_t>(payload.size()));
    request.insert(request.end(), payload.begin(), payload.end());
    request.push_back(wire::kEtx);
    std::vector<uint8_t> body{wire::kResultOk};
    body.resize(block16 ? 17 : 3, static_cast<uint8_t>(i));
    const auto answer = sim::EncodeResponse(request[1], sequence, 0, body);
    put(pcapng::WritePacket(block.data(), block.size(), 0, time, pcapng::Direction::kToBoard, request.data(),
                            request.size()));
    time += 200'000;
    put(pcapng::WritePacket(block.data(), block.size(), 0, time, pcapng::Direction::kFromBoard, answer.data(),
                            answer.size()));
    time += 800'000;
  }
  std::fclose(file);
}

std::string TempPath(const char* name) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder != nullptr ? folder : "/tmp") + "/" + name + std::to_string(getpid()) + ".pcapng";
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

size_t SessionBytes(const replay::RecordedSession& session) {
  return session.bytes.capacity() + session.requests.capacity() * sizeof(replay::RecordedRequest) +
         session.outputs.capacity() * sizeof(replay::RecordedOutput) + sizeof session;
}

void BM_LoadMillionRecords(benchmark::State& state) {
  const std::string path = TempPath("zel-replay-load-");
  WriteCapture(path, 1'000'000);
  FILE* file = std::fopen(path.c_str(), "rb");
  std::fseek(file, 0, SEEK_END);
  const long fileBytes = std::ftell(file);
  std::fclose(file);
  const long rssBefore = PeakRssKb();
  size_t held = 0;
  for (auto _ : state) {
    auto session = std::make_shared<replay::RecordedSession>();
    std::string error;
    if (!replay::LoadSessionFile(path, std::nullopt, *session, error)) state.SkipWithError(error.c_str());
    replay::ReplayAnswers answers(session, {});  // the matching index is part of loading
    held = SessionBytes(*session) + session->requests.size() * 2 * sizeof(uint32_t);
    benchmark::DoNotOptimize(answers);
  }
  state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["peak_rss_growth_MB"] = static_cast<double>(PeakRssKb() - rssBefore) / 1e3;
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadMillionRecords)->Unit(benchmark::kSecond)->Iterations(1);

// One ZelReadWord on a board answered by its firmware (replaying = false) or by a replay of a
// capture that holds enough of the same request.
void BM_ReadWordRoundTrip(benchmark::State& state) {
  const bool replaying = state.range(0) != 0;
  sim::BoardOptions options{.patternMemory = true};
  const std::string path = TempPath("zel-replay-latency-");
  if (replaying) {
    WriteCapture(path, 2'000'000, 0x0100);
    auto session = std::make_shared<replay::RecordedSession>();
    std::string error;
    if (!replay::LoadSessionFile(path, std::nullopt, *session, error)) state.SkipWithError(error.c_str());
    options.answers = std::make_shared<replay::ReplayAnswers>(session, replay::ReplaySettings{});
  }
  sim::VirtualBoard board(options);
  board.Start();
  setenv("ZELPORT_SCAN", "0", 1);
  setenv("ZELPORT_DEVICES", board.SlavePath().c_str(), 1);
  ZelHandle handle = ZelOpenHandle(0);
  uint16_t word = 0;
  for (auto _ : state) {
    if (!ZelReadWord(handle, 0x0100, &word)) state.SkipWithError("ZelReadWord failed");
  }
  ZelCloseHandle(handle);
  board.Stop();
  std::remove(path.c_str());
  state.SetLabel(replaying ? "replaying board" : "firmware");
}
BENCHMARK(BM_ReadWordRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
