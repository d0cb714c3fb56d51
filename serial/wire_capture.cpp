#include "wire_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "capture_file.h"
#include "nfsser.h"
#include "pcapng_writer.h"

namespace zel {

namespace {

// The largest record: a whole transmit buffer or a whole receive chunk. Nothing larger is ever
// handed over; should it be, its first bytes are kept.
constexpr size_t kLargestRecord = std::max(kTransmitBufferSize, kReceiveChunkSize);

}  // namespace

// One open capture file, shared by every recorder of the process that names the same path. It
// stays open (and locked) until the process ends, so the process's capture is one section that
// boards opened later join, and no other process takes the file over between two boards.
struct CaptureSink {
  std::string path;
  uint32_t processId = 0;
  CaptureFileHandle file = kNoCaptureFile;

  // Guards everything below: one record is encoded and written at a time, so the buffer is one
  // and the records of all boards follow each other whole, in time order.
  std::mutex lock;
  uint32_t interfaces = 0;  // interface blocks written to this section
  bool broken = false;      // a write failed: reported, nothing more is written
  // Wall time when the file was opened, and the steady clock then: record times are this wall
  // time plus the steady time since, so they never go backwards and are as fine as the steady
  // clock on every platform.
  uint64_t openedWallNs = 0;
  std::chrono::steady_clock::time_point openedSteady;
  uint8_t buffer[pcapng::PacketSize(kLargestRecord)];

  uint64_t NowNs() const {
    const auto since = std::chrono::steady_clock::now() - openedSteady;
    return openedWallNs +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  }
};

namespace {

// Every sink of the process, and the paths already reported so each is reported at most once.
// Never destroyed: a recorder may still be open while the process exits. Lock order: the
// registry, then a sink, then the report list.
struct Registry {
  std::mutex lock;
  std::vector<CaptureSink*> sinks;
  std::mutex reportLock;
  std::vector<std::string> reported;
};

Registry& Sinks() {
  static Registry* registry = new Registry;
  return *registry;
}

// One line on standard error per path, whatever goes wrong with it and however often.
void ReportOnce(const std::string& path, const std::string& reason) noexcept {
  Registry& registry = Sinks();
  std::lock_guard<std::mutex> guard(registry.reportLock);
  if (std::find(registry.reported.begin(), registry.reported.end(), path) != registry.reported.end()) return;
  try {
    registry.reported.push_back(path);
  } catch (...) {
    // Without memory to remember the path it may be reported again later; it is reported now.
  }
  std::fprintf(stderr, "zelport: trace file %s: %s; tracing is off\n", path.c_str(), reason.c_str());
  std::fflush(stderr);
}

// Appends one block from the sink's buffer; a failed write marks the sink broken and is reported.
// Called with the sink's lock held.
void AppendBlock(CaptureSink& sink, const uint8_t* block, size_t size) {
  if (sink.broken || size == 0) return;
  std::string reason;
  if (AppendCaptureFile(sink.file, block, size, &reason)) return;
  sink.broken = true;
  ReportOnce(sink.path, reason);
}

CaptureSink* OpenSink(Registry& registry, const std::string& path, uint32_t processId) {
  CaptureFileHandle file = kNoCaptureFile;
  std::string reason;
  if (OpenCaptureFile(path, &file, &reason) != CaptureOpen::kOpened) {
    ReportOnce(path, reason);
    return nullptr;
  }
  auto* sink = new (std::nothrow) CaptureSink;
  if (sink == nullptr) {
    CloseCaptureFile(file);
    return nullptr;
  }
  sink->path = path;
  sink->processId = processId;
  sink->file = file;
  sink->openedWallNs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
  sink->openedSteady = std::chrono::steady_clock::now();
  const size_t size = pcapng::WriteSectionHeader(sink->buffer, sizeof sink->buffer);
  if (!AppendCaptureFile(file, sink->buffer, size, &reason)) {
    ReportOnce(path, reason);
    CloseCaptureFile(file);
    delete sink;
    return nullptr;
  }
  registry.sinks.push_back(sink);
  return sink;
}

}  // namespace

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

    Registry& registry = Sinks();
    std::lock_guard<std::mutex> registryGuard(registry.lock);
    CaptureSink* sink = nullptr;
    for (CaptureSink* open : registry.sinks) {
      if (open->path == path) sink = open;
    }
    if (sink != nullptr && sink->processId != processId) {
      // Opened by the process this one was forked from: its descriptor and lock are that
      // process's, and writing through them would interleave two captures in one file.
      ReportOnce(path, "another process is writing it");
      return nullptr;
    }
    if (sink == nullptr) sink = OpenSink(registry, path, processId);
    if (sink == nullptr) return nullptr;

    std::lock_guard<std::mutex> sinkGuard(sink->lock);
    AppendBlock(*sink, interfaceBlock.data(), blockSize);
    if (sink->broken) return nullptr;
    auto* capture = new (std::nothrow) WireCapture(sink, sink->interfaces);
    // An interface block without a recorder stays unused; the numbering goes on regardless.
    ++sink->interfaces;
    return capture;
  } catch (...) {
    // Out of memory at open: the board goes on untraced.
    return nullptr;
  }
}

void WireCapture::Stop(WireCapture* capture) noexcept { delete capture; }

void WireCapture::Record(bool toBoard, const uint8_t* bytes, size_t length) noexcept {
  CaptureSink& sink = *sink_;
  std::lock_guard<std::mutex> guard(sink.lock);
  const pcapng::Direction direction = toBoard ? pcapng::Direction::kToBoard : pcapng::Direction::kFromBoard;
  const size_t size = pcapng::WritePacket(sink.buffer, sizeof sink.buffer, interfaceId_, sink.NowNs(),
                                          direction, bytes, std::min(length, kLargestRecord));
  AppendBlock(sink, sink.buffer, size);
}

}  // namespace zel
