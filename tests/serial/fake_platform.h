// SPDX-License-Identifier: MIT
// A scriptable port behind the connection: the real platform's events, threads and clock, with a
// port that exists only in memory. Tests use it to produce what a real device cannot: a failing
// setting, a missing event, a port that never runs dry, a stuck read, a hang-up on cue.
// One FakePlatform at a time; its table is valid while it lives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port_seam.h"

namespace zel::test {

class FakePlatform {
 public:
  // What the reader thread's waits looked like, one entry per wait in turn order.
  struct Wait {
    enum class Kind { Event, Readable } kind;
    uint32_t timeoutMs;
  };

  FakePlatform() : table_(PlatformSerial()), owner_(std::this_thread::get_id()) {
    current_ = this;
    table_.openPort = [](const char* path) { return Current().OpenPort(path); };
    table_.setNoEvents = [](PortHandle) { return Current().Step("noEvents", Current().noEventsFails); };
    table_.setZeroTimeouts = [](PortHandle) { return Current().Step("timeouts", Current().timeoutsFails); };
    table_.setLine = [](PortHandle, const LineSettings&) {
      return Current().Step("line", Current().lineFails);
    };
    table_.bytesQueued = [](PortHandle) { return Current().BytesQueued(); };
    table_.readNow = [](PortHandle, uint8_t* buffer, uint32_t capacity) {
      return Current().ReadNow(buffer, capacity);
    };
    table_.writeAll = [](PortHandle port, const uint8_t*, size_t) {
      Current().Record(port == kFakePort ? "write" : "write elsewhere");
      return true;
    };
    table_.closePort = [](PortHandle) { Current().Record("close"); };
    table_.waitReadable = [](PortHandle, EventHandle stop, uint32_t timeoutMs) {
      return Current().WaitReadable(stop, timeoutMs);
    };
    table_.createEvent = [](bool manualReset) { return Current().CreateEvent(manualReset); };
    table_.waitEvent = [](EventHandle event, uint32_t timeoutMs) {
      return Current().WaitEvent(event, timeoutMs);
    };
    table_.startThread = [](ThreadMain main, void* argument) {
      Current().Record("thread");
      return PlatformSerial().startThread(main, argument);
    };
  }
  ~FakePlatform() { current_ = nullptr; }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  const SerialPlatform& Table() const { return table_; }

  // --- open script ---
  std::atomic<bool> openFails{false};
  std::atomic<bool> noEventsFails{false};
  std::atomic<bool> timeoutsFails{false};
  std::atomic<bool> lineFails{false};
  std::atomic<int> failingEvent{-1};  // the creation (0 = first) that yields no event

  // --- port script ---
  std::atomic<bool> endlessInput{false};  // one byte is always queued
  std::atomic<bool> hangUp{false};        // the idle wait reports the device gone
  std::atomic<bool> waitFails{false};     // the idle wait fails
  std::atomic<bool> stuck{false};         // the idle wait ignores the stop event until released
  std::atomic<bool> released{false};
  void QueueInput(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_ += count;
  }

  // --- records ---
  std::atomic<uint64_t> portQueries{0};  // bytesQueued calls
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // What each read delivered, in order.
  std::vector<uint32_t> ReadSizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readSizes_;
  }
  // The reader thread's waits, at most `capacity` of them (the first ones).
  void RecordWaits(size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    waitCapacity_ = capacity;
    waits_.reserve(capacity);
  }
  std::vector<Wait> Waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }
  size_t WaitCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_.size();
  }
  // readNow calls, recorded or not.
  std::atomic<uint64_t> reads{0};
  // Called on the reader thread with the index of each recorded wait, before it waits.
  std::atomic<void (*)(size_t index, void* context)> onWait{nullptr};
  std::atomic<void*> onWaitContext{nullptr};

 private:
  static FakePlatform& Current() { return *current_; }

  void Record(const char* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back(call);
  }
  bool Step(const char* call, const std::atomic<bool>& fails) {
    Record(call);
    return !fails.load();
  }
  PortHandle OpenPort(const char*) {
    Record("open");
    return openFails.load() ? kInvalidPort : kFakePort;
  }
  int32_t BytesQueued() {
    portQueries.fetch_add(1);
    if (endlessInput.load()) return 1;
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(queued_);
  }
  int32_t ReadNow(uint8_t* buffer, uint32_t capacity) {
    reads.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t available = endlessInput.load() ? 1 : queued_;
    const size_t got = available < capacity ? available : capacity;
    readSizes_.push_back(static_cast<uint32_t>(got));
    for (size_t i = 0; i < got; ++i) buffer[i] = 0;  // no STX: the engine skips these bytes
    if (!endlessInput.load()) queued_ -= got;
    return static_cast<int32_t>(got);
  }
  bool RecordWait(Wait wait) {
    if (std::this_thread::get_id() == owner_) return false;
    size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waits_.size() >= waitCapacity_) return false;
      index = waits_.size();
      waits_.push_back(wait);
    }
    if (auto hook = onWait.load()) hook(index, onWaitContext.load());
    return true;
  }
  WaitResult WaitReadable(EventHandle stop, uint32_t timeoutMs) {
    RecordWait({Wait::Kind::Readable, timeoutMs});
    if (stuck.load()) {
      while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return PlatformSerial().waitEvent(stop, 0);
    }
    if (hangUp.load()) return kWaitHangUp;
    if (waitFails.load()) return kWaitFailed;
    if (BytesQueued() > 0) return kWaitReadable;
    return PlatformSerial().waitEvent(stop, timeoutMs);
  }
  EventHandle CreateEvent(bool manualReset) {
    const int number = eventsCreated_.fetch_add(1);
    if (number == failingEvent.load()) return kNoEvent;
    return PlatformSerial().createEvent(manualReset);
  }
  WaitResult WaitEvent(EventHandle event, uint32_t timeoutMs) {
    RecordWait({Wait::Kind::Event, timeoutMs});
    return PlatformSerial().waitEvent(event, timeoutMs);
  }

  static constexpr PortHandle kFakePort = 0x7A11;
  static inline FakePlatform* current_ = nullptr;

  SerialPlatform table_;
  const std::thread::id owner_;
  std::atomic<int> eventsCreated_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<uint32_t> readSizes_;
  std::vector<Wait> waits_;
  size_t waitCapacity_ = 0;
  size_t queued_ = 0;
};

}  // namespace zel::test
