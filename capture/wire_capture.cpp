// SPDX-License-Identifier: MIT
#include "wire_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace zel {
namespace {

// Every sink of the process by path, and the paths already reported so each is reported at most
// once. Never destroyed: a recorder may still be open while the process exits, and a sink's
// writer runs until then. The lock is held only to look up and insert: a sink is opened outside
// it, and a second board naming the same path meanwhile waits for that open alone.
struct Registry {
  struct Entry {
    std::string path;
    CaptureSink* sink = nullptr;  // null while it is being opened
  };
  std::mutex lock;
  std::condition_variable opened;
  std::vector<Entry> sinks;
  std::mutex reportLock;
  std::vector<std::string> reported;

  Entry* Find(const std::string& path) {
    for (Entry& entry : sinks) {
      if (entry.path == path) return &entry;
    }
    return nullptr;
  }
};

Registry& Sinks() {
  static Registry* registry = new Registry;
  return *registry;
}

// Set once a sink opened, so that the exit drain of a process that never traced touches nothing.
std::atomic<bool> anySinkOpened{false};

// One line on standard error per path, whatever goes wrong with it and however often.
void ReportOnce(const std::string& path, const std::string& reason) noexcept {
  Registry& registry = Sinks();
  {
    std::lock_guard<std::mutex> guard(registry.reportLock);
    if (std::find(registry.reported.begin(), registry.reported.end(), path) != registry.reported.end())
      return;
    try {
      registry.reported.push_back(path);
    } catch (...) {
      // Without memory to remember the path it may be reported again later; it is reported now.
    }
  }
  ReportTraceFile(path, reason + "; tracing is off");
}

// At the process's exit, what its boards recorded and no close waited for (a board left open) is
// written, for at most the time a close waits.
void FlushEverySink() {
  Registry& registry = Sinks();
  std::vector<CaptureSink*> sinks;
  try {
    std::lock_guard<std::mutex> held(registry.lock);
    for (const Registry::Entry& entry : registry.sinks) {
      if (entry.sink != nullptr) sinks.push_back(entry.sink);
    }
  } catch (...) {
    return;  // out of memory at exit: the queued records are lost
  }
  const auto deadline = std::chrono::steady_clock::now() + kCloseFlushWait;
  for (CaptureSink* sink : sinks) {
    if (sink->ProcessId() == CurrentProcessId()) sink->Flush(deadline);
  }
}

// The process's sink for `path`, opened on first use; null (reported once) when it cannot be.
CaptureSink* SinkFor(const std::string& path, uint32_t processId) {
  Registry& registry = Sinks();
  std::unique_lock<std::mutex> held(registry.lock);
  Registry::Entry* entry = nullptr;
  while ((entry = registry.Find(path)) != nullptr && entry->sink == nullptr) registry.opened.wait(held);
  if (entry != nullptr) {
    if (entry->sink->ProcessId() == processId) return entry->sink;
    // Opened by the process this one was forked from: its descriptor and lock are that
    // process's, and writing through them would interleave two captures in one file.
    held.unlock();
    ReportOnce(path, "another process is writing it");
    return nullptr;
  }
  registry.sinks.push_back({path, nullptr});
  held.unlock();

  std::string reason;
  CaptureSink* sink = CaptureSink::Open(path, processId, &reason);
  held.lock();
  entry = registry.Find(path);
  if (sink != nullptr) {
    entry->sink = sink;
    anySinkOpened.store(true, std::memory_order_release);
    static std::once_flag atExit;
    std::call_once(atExit, [] { FlushCapturesAtExit(&FlushEverySink); });
  } else {
    registry.sinks.erase(registry.sinks.begin() + (entry - registry.sinks.data()));
  }
  held.unlock();
  registry.opened.notify_all();
  if (sink == nullptr) ReportOnce(path, reason);
  return sink;
}

}  // namespace

void DrainCapturesAtProcessEnd() noexcept {
  if (!anySinkOpened.load(std::memory_order_acquire)) return;
  const auto deadline = std::chrono::steady_clock::now() + kCloseFlushWait;
  Registry& registry = Sinks();
  // No copy of the list (nothing is allocated here), and no wait for a lock a dead thread holds.
  std::unique_lock<std::mutex> held(registry.lock, std::try_to_lock);
  // A thread wine is still ending may let it go in a moment; a dead one never does.
  const auto lockBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!held.owns_lock() && std::chrono::steady_clock::now() < lockBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held.try_lock();
  }
  if (!held.owns_lock()) {
    ReportTraceFileAtProcessEnd("",
                                "the process ended while a board was being opened; queued records are lost");
    return;
  }
  for (const Registry::Entry& entry : registry.sinks) {
    if (entry.sink == nullptr || entry.sink->ProcessId() != CurrentProcessId()) continue;
    if (!entry.sink->DrainWithoutWriter(deadline))
      ReportTraceFileAtProcessEnd(entry.path.c_str(),
                                  "the process ended before its last records were written");
  }
}

std::string ExpandTracePath(const std::string& pattern, uint32_t processId) {
  std::string path;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 'p' || pattern[i + 1] == '%')) {
      path += pattern[i + 1] == 'p' ? std::to_string(processId) : "%";
      ++i;
    } else {
      path += pattern[i];
    }
  }
  return path;
}

WireCapture* WireCapture::Start(const char* location) noexcept {
  try {
    std::string pattern;
    if (!TraceVariable(&pattern)) return nullptr;
    const uint32_t processId = CurrentProcessId();
    const std::string path = ExpandTracePath(pattern, processId);
    const std::string name = location != nullptr ? location : "";
    std::vector<uint8_t> interfaceBlock(pcapng::InterfaceSize(name.size()));
    const size_t blockSize =
        pcapng::WriteInterface(interfaceBlock.data(), interfaceBlock.size(), name.data(), name.size());

    CaptureSink* sink = SinkFor(path, processId);
    if (sink == nullptr) return nullptr;
    auto* capture = new WireCapture(sink);
    if (!sink->AddInterface(interfaceBlock.data(), blockSize, &capture->interface_)) {
      delete capture;
      return nullptr;
    }
    return capture;
  } catch (...) {
    // Out of memory at open: the board goes on untraced.
    return nullptr;
  }
}

void WireCapture::Stop(WireCapture* capture) noexcept {
  if (capture == nullptr) return;
  // In a process forked from the one that opened it, the sink and its writer are not there to
  // wait for.
  if (capture->sink_->ProcessId() == CurrentProcessId())
    capture->sink_->RemoveInterface(&capture->interface_);
  delete capture;
}

}  // namespace zel
