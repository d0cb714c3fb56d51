// SPDX-License-Identifier: MIT
// The registration across two threads, as a connection runs it: the application's thread
// registers and sends, a reader thread plays the board and feeds answers and snapshots. Some
// requests are abandoned at once, as after a timeout, so their answers arrive late and race with
// the end of the registration and the next one. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "engine_harness.h"

namespace zel::test {
namespace {

using Clock = std::chrono::steady_clock;
// Only a clear hang trips this; no assertion depends on how fast anything runs.
constexpr auto kHangDeadline = std::chrono::seconds(60);
constexpr size_t kBlockBytes = 16;
constexpr size_t kGuard = 8;

uint8_t BlockByte(uint16_t sequence, size_t j) { return static_cast<uint8_t>(sequence * 31 + j + 1); }

class ThreadedBoard {
 public:
  ThreadedBoard() {
    fp_.owner = this;
    const ProtocolConfig config = {OnSend, OnNotify,         snapshot0_,   snapshot1_, transmit_,
                                   ring_,  sizeof transmit_, sizeof ring_, 0};
    Init(&fp_, &config);
    reader_ = std::thread([this] { ReaderLoop(); });
  }
  ~ThreadedBoard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    reader_.join();
  }

  FrameProtocol* engine() { return &fp_; }
  // The next request is handed over and abandoned at once, as a timed-out one would be.
  void AbandonNext() { abandonNext_ = true; }
  // Waits until the board has answered everything sent to it.
  bool Drain() {
    const auto deadline = Clock::now() + kHangDeadline;
    while (answered_.load() != posted_.load()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  static int32_t OnSend(void* owner, const uint8_t* frame, size_t length) {
    auto* self = static_cast<ThreadedBoard*>(owner);
    self->complete_.store(false);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->requests_.emplace_back(frame, frame + length);
    }
    self->posted_.fetch_add(1);
    self->wake_.notify_one();
    if (self->abandonNext_) {
      self->abandonNext_ = false;
      return 0;
    }
    const auto deadline = Clock::now() + kHangDeadline;
    while (!self->complete_.load()) {
      if (Clock::now() > deadline) return 0;
      std::this_thread::yield();
    }
    return 1;
  }

  static void OnNotify(void* owner, uint8_t command) {
    if (command != wire::SNAPSHOT) static_cast<ThreadedBoard*>(owner)->complete_.store(true);
  }

  void ReaderLoop() {
    uint32_t snapshotCount = 0;
    for (;;) {
      Bytes request;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::microseconds(200), [this] { return stop_ || !requests_.empty(); });
        if (stop_) return;
        if (!requests_.empty()) {
          request = std::move(requests_.front());
          requests_.pop_front();
        }
      }
      if (request.empty()) {
        ++snapshotCount;
        Feed(SnapshotFrame([snapshotCount](size_t) { return static_cast<uint8_t>(snapshotCount); }));
        continue;
      }
      const uint16_t sequence = wire::LoadBigEndian16(&request[2]);
      Bytes data(kBlockBytes);
      for (size_t j = 0; j < data.size(); ++j) data[j] = BlockByte(sequence, j);
      // A snapshot rides in the same chunk in front of the answer now and then.
      const Bytes answer = AnswerFrame(wire::READ_DATA, sequence, 1, data);
      Feed(sequence % 3 == 0 ? Concat({SnapshotFrame([](size_t) { return 0xAB; }), answer}) : answer);
      answered_.fetch_add(1);
    }
  }

  void Feed(const Bytes& bytes) { zel::Feed(&fp_, bytes.data(), bytes.size()); }

  FrameProtocol fp_{};
  alignas(8) uint8_t snapshot0_[wire::kSnapshotSize] = {};
  alignas(8) uint8_t snapshot1_[wire::kSnapshotSize] = {};
  uint8_t transmit_[4096] = {};
  uint8_t ring_[8192] = {};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Bytes> requests_;
  bool stop_ = false;
  bool abandonNext_ = false;  // application thread only
  std::atomic<bool> complete_{false};
  std::atomic<uint32_t> posted_{0};
  std::atomic<uint32_t> answered_{0};
  std::thread reader_;
};

TEST(ThreadedExchange, AnswersNeverReachAnExchangeThatEnded) {
  constexpr uint16_t kExchanges = 1500;
  struct Exchange {
    std::array<uint8_t, kGuard + kBlockBytes + kGuard> memory;
    std::array<uint8_t, kGuard + kBlockBytes + kGuard> afterReturn;
  };
  std::vector<Exchange> exchanges(kExchanges);
  ThreadedBoard board;
  size_t matched = 0;
  uint8_t gm[512];
  for (uint16_t sequence = 1; sequence <= kExchanges; ++sequence) {
    Exchange& exchange = exchanges[sequence - 1];
    exchange.memory.fill(0xEE);
    uint8_t* destination = exchange.memory.data() + kGuard;
    ResponseRecord record{};
    const bool abandon = sequence % 4 == 0;
    if (abandon) board.AbandonNext();
    SetPending(board.engine(), &record, destination, kBlockBytes, sequence);
    const uint8_t result = ReadData(board.engine(), 0x0100, kBlockBytes);
    exchange.afterReturn = exchange.memory;
    ASSERT_EQ(result, abandon ? kRequestNoAnswer : kRequestAnswered) << "sequence " << sequence;

    if (record.sequence == sequence && record.resultCode == 1) {
      // The record and the destination tell the same story.
      ++matched;
      for (size_t j = 0; j < kBlockBytes; ++j) ASSERT_EQ(destination[j], BlockByte(sequence, j));
    } else if (record.sequence != sequence && record.resultCode != 2) {
      // Released by the late answer of an earlier request: its own answer did not come yet.
      for (size_t j = 0; j < kBlockBytes; ++j) ASSERT_EQ(destination[j], 0xEE);
      ASSERT_TRUE(board.Drain()) << "the board hung";
    }
    ReadGM(board.engine(), gm);
  }
  ASSERT_TRUE(board.Drain()) << "the board hung";
  for (uint16_t sequence = 1; sequence <= kExchanges; ++sequence) {
    const Exchange& exchange = exchanges[sequence - 1];
    ASSERT_EQ(exchange.memory, exchange.afterReturn)
        << "written after its request returned: sequence " << sequence;
  }
  EXPECT_GT(matched, 0u);
}

}  // namespace
}  // namespace zel::test
