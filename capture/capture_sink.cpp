// SPDX-License-Identifier: MIT
#include "capture_sink.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <thread>

namespace zel {
namespace {

// How long one write waits for the file to take anything before the writer looks up (to report
// drops) and tries again.
constexpr uint32_t kWriteWaitMs = 100;
// How long the writer, once woken, lets records gather before it writes them: waking it costs a
// recorder a system call, so it is woken about once per linger rather than once per record.
constexpr std::chrono::milliseconds kLinger{1};

constexpr char kDropsReport[] =
    "it does not take records as fast as they come; records are dropped and the capture counts them";

uint64_t WallNowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

void ReportTraceFile(const std::string& path, const std::string& what) noexcept {
  std::fprintf(stderr, "zelport: trace file %s: %s\n", path.c_str(), what.c_str());
  std::fflush(stderr);
}

CaptureSink::CaptureSink(const std::string& path, uint32_t processId, CaptureFile* file)
    : path_(path), processId_(processId), file_(file) {}

CaptureSink* CaptureSink::Open(const std::string& path, uint32_t processId, std::string* reason) noexcept {
  CaptureFile* file = nullptr;
  if (OpenCaptureFile(path, &file, reason) != CaptureOpen::kOpened) return nullptr;
  CaptureSink* sink = nullptr;
  try {
    sink = new CaptureSink(path, processId, file);
    if (sink->ring_.Capacity() == 0) throw std::bad_alloc();
    sink->openedWallNs_ = WallNowNs();
    sink->openedSteady_ = std::chrono::steady_clock::now();
    // The writer runs this code for the rest of the process, so the code stays loaded.
    KeepCaptureCodeLoaded();
    std::thread(&CaptureSink::WriterLoop, sink).detach();
    return sink;
  } catch (...) {
    *reason = "out of memory or threads";
    delete sink;
    CloseCaptureFile(file);
    return nullptr;
  }
}

uint64_t CaptureSink::NowNs() const {
  const auto since = std::chrono::steady_clock::now() - openedSteady_;
  return openedWallNs_ +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Called with the lock held; wakes the writer only when it sleeps, so a busy writer costs the
// recorders nothing more.
void CaptureSink::Wake(std::unique_lock<std::mutex>& held) {
  const bool sleeping = writerIdle_;
  writerIdle_ = false;
  held.unlock();
  if (sleeping) work_.notify_one();
}

bool CaptureSink::AddInterface(const uint8_t* block, size_t size, SinkInterface* board) noexcept {
  try {
    std::unique_lock<std::mutex> held(lock_);
    if (Broken()) return false;
    live_.reserve(live_.size() + 1);
    Note note;
    note.block.assign(block, block + size);
    note.at = ring_.Head();
    note.opensInterface = true;
    notes_.push_back(std::move(note));
    ++notesQueued_;
    live_.push_back(board);
    board->id = interfaces_++;
    Wake(held);
    return true;
  } catch (...) {
    return false;
  }
}

void CaptureSink::RemoveInterface(SinkInterface* board) noexcept {
  std::unique_lock<std::mutex> held(lock_);
  live_.erase(std::remove(live_.begin(), live_.end(), board), live_.end());
  if (Broken()) return;
  try {
    Note note;
    note.block.resize(pcapng::kInterfaceStatisticsSize);
    pcapng::WriteInterfaceStatistics(note.block.data(), note.block.size(), board->id, NowNs(),
                                     board->dropped);
    note.at = ring_.Head();
    notes_.push_back(std::move(note));
    ++notesQueued_;
  } catch (...) {
    // Out of memory at close: the interface ends without its statistics.
  }
  WaitWritten(held, std::chrono::steady_clock::now() + kCloseFlushWait,
              "a board was closed before its last records were written (a close waits 2 s for them; "
              "they stay queued)");
}

void CaptureSink::Flush(std::chrono::steady_clock::time_point deadline) noexcept {
  std::unique_lock<std::mutex> held(lock_);
  WaitWritten(held, deadline,
              "the process ended before its last records were written (it waited 2 s for them)");
}

// Waits until everything queued so far is written, the sink fails or `deadline` passes; the
// latter is reported once, as `giveUp`.
void CaptureSink::WaitWritten(std::unique_lock<std::mutex>& held,
                              std::chrono::steady_clock::time_point deadline, const char* giveUp) {
  const uint64_t bytes = ring_.Head();
  const uint64_t notes = notesQueued_;
  Wake(held);
  held.lock();
  const bool flushed = written_.wait_until(
      held, deadline, [&] { return (ring_.Tail() >= bytes && notesWritten_ >= notes) || Broken(); });
  if (flushed || giveUpReported_) return;
  giveUpReported_ = true;
  held.unlock();
  ReportTraceFile(path_, giveUp);
}

void CaptureSink::Record(SinkInterface* board, bool toBoard, const uint8_t* bytes, size_t length) noexcept {
  if (Broken()) return;
  std::unique_lock<std::mutex> held(lock_);
  const pcapng::Direction direction = toBoard ? pcapng::Direction::kToBoard : pcapng::Direction::kFromBoard;
  const size_t size = pcapng::WritePacket(scratch_, sizeof scratch_, board->id, NowNs(), direction, bytes,
                                          std::min(length, kLargestRecord));
  if (!ring_.Append(scratch_, size)) {
    ++board->dropped;
    dropsSeen_ = true;
    return;
  }
  Wake(held);
}

// Reported before the closers waiting for their records are let go, so that the line is out by
// the time their close returns.
void CaptureSink::Fail(const std::string& reason) {
  // A block the failed write cut short goes, so that the capture ends with its last whole block.
  // A pipe cannot be cut back; its reader sees the end in the middle of a block.
  const bool cutBack = fileBytes_ != wholeBytes_ && TruncateCaptureFile(file_, wholeBytes_);
  ReportTraceFile(path_, reason + (cutBack ? "; tracing is off (the capture ends with its last whole block)"
                                           : "; tracing is off"));
  {
    std::lock_guard<std::mutex> held(lock_);
    broken_.store(true, std::memory_order_release);
  }
  written_.notify_all();
}

void CaptureSink::ReportDropsOnce() {
  {
    std::lock_guard<std::mutex> held(lock_);
    if (!dropsSeen_ || dropsReported_) return;
    dropsReported_ = true;
  }
  ReportTraceFile(path_, kDropsReport);
}

void CaptureSink::Wrote(uint64_t count, uint64_t wholeAt) {
  fileBytes_ += count;
  wholeBytes_ = wholeAt;
}

// Writes one whole block (or the section header).
bool CaptureSink::WriteAll(const uint8_t* bytes, size_t length) {
  const uint64_t blockEnd = fileBytes_ + length;
  while (length > 0) {
    std::string reason;
    const int64_t wrote = WriteCaptureFile(file_, bytes, length, kWriteWaitMs, &reason);
    if (wrote < 0) {
      Fail(reason);
      return false;
    }
    if (wrote == 0) ReportDropsOnce();
    bytes += wrote;
    length -= static_cast<size_t>(wrote);
    Wrote(static_cast<uint64_t>(wrote), length == 0 ? blockEnd : wholeBytes_);
  }
  return true;
}

// Writes the queued bytes from `from` to `until` (both where a block starts), giving each part
// back to the recorders as soon as the file has it. The blocks' length fields say where each ends
// in the file; they are read before their bytes are given back.
bool CaptureSink::WriteRing(uint64_t from, uint64_t until) {
  const auto lengthAt = [&](uint64_t start) {
    const uint32_t length = ring_.Load32(start + 4);
    return length >= 12 ? length : until - start;  // never short of a whole block
  };
  uint64_t blockEnd = from < until ? from + lengthAt(from) : until;
  while (from < until) {
    size_t length = 0;
    const uint8_t* run = ring_.Run(from, until, &length);
    std::string reason;
    const int64_t wrote = WriteCaptureFile(file_, run, length, kWriteWaitMs, &reason);
    if (wrote < 0) {
      Fail(reason);
      return false;
    }
    if (wrote == 0) {
      ReportDropsOnce();
      continue;
    }
    from += static_cast<uint64_t>(wrote);
    uint64_t wholeAt = wholeBytes_;
    while (blockEnd <= from) {
      wholeAt = fileBytes_ + static_cast<uint64_t>(wrote) - (from - blockEnd);
      if (blockEnd >= until) break;
      blockEnd += lengthAt(blockEnd);
    }
    Wrote(static_cast<uint64_t>(wrote), wholeAt);
    {
      std::lock_guard<std::mutex> held(lock_);
      ring_.Release(from);
      committed_ += static_cast<uint64_t>(wrote);
    }
    written_.notify_all();
  }
  return true;
}

// Called by the writer once a block it wrote outside the ring is wholly in the file.
void CaptureSink::Commit(size_t bytes) {
  std::lock_guard<std::mutex> held(lock_);
  committed_ += bytes;
}

void CaptureSink::WriterLoop() {
  PrepareCaptureWriterThread();
  uint8_t header[64];
  const size_t headerSize = pcapng::WriteSectionHeader(header, sizeof header);
  {
    std::lock_guard<std::mutex> held(lock_);
    passRunning_ = true;
  }
  if (!WriteAll(header, headerSize)) return;
  {
    std::lock_guard<std::mutex> held(lock_);
    headerWritten_ = true;
    committed_ = headerSize;
  }
  // What the writer knows of each interface, by id: whether its block is written, and the drop
  // count its last statistics carried.
  uint32_t interfacesWritten = 0;
  std::vector<uint64_t> dropsWritten;
  std::vector<std::pair<uint32_t, uint64_t>> risen;
  uint8_t statistics[pcapng::kInterfaceStatisticsSize];
  for (;;) {
    uint64_t from = 0;
    uint64_t until = 0;
    {
      std::unique_lock<std::mutex> held(lock_);
      passRunning_ = false;
      if (ring_.Head() == ring_.Tail() && notes_.empty() && !dropsSeen_) {
        while (ring_.Head() == ring_.Tail() && notes_.empty() && !dropsSeen_) {
          writerIdle_ = true;
          work_.wait(held);
        }
        // Woken by the first record after a quiet spell: the records that follow it within the
        // linger are taken in the same pass, and their recorders wake no one.
        held.unlock();
        std::this_thread::sleep_for(kLinger);
        held.lock();
      }
      writerIdle_ = false;
      passRunning_ = true;
      taken_.swap(notes_);  // taken_ is empty between passes
      from = ring_.Tail();
      until = ring_.Head();
    }
    // Only this thread changes taken_ while it lives; it takes the lock to, for the exit drain.
    while (!taken_.empty()) {
      const Note& note = taken_.front();
      if (!WriteRing(from, note.at) || !WriteAll(note.block.data(), note.block.size())) return;
      from = note.at;
      if (note.opensInterface) ++interfacesWritten;
      {
        std::lock_guard<std::mutex> held(lock_);
        committed_ += note.block.size();
        taken_.pop_front();
        ++notesWritten_;
      }
      written_.notify_all();
    }
    if (!WriteRing(from, until)) return;

    // Statistics for every open interface whose drop count rose since its last ones: at most one
    // block per interface per pass, however many records were dropped.
    risen.clear();
    bool firstDrops = false;
    {
      std::lock_guard<std::mutex> held(lock_);
      firstDrops = dropsSeen_ && !dropsReported_;
      dropsReported_ = dropsReported_ || dropsSeen_;
      dropsSeen_ = false;
      try {
        dropsWritten.resize(interfacesWritten, 0);
        for (const SinkInterface* board : live_) {
          if (board->id < interfacesWritten && board->dropped > dropsWritten[board->id])
            risen.emplace_back(board->id, board->dropped);
        }
      } catch (...) {
        risen.clear();  // out of memory: the counts go in at the next pass or the board's close
      }
    }
    if (firstDrops) ReportTraceFile(path_, kDropsReport);
    for (const auto& [id, dropped] : risen) {
      const size_t size =
          pcapng::WriteInterfaceStatistics(statistics, sizeof statistics, id, NowNs(), dropped);
      if (!WriteAll(statistics, size)) return;
      Commit(size);
      dropsWritten[id] = dropped;
    }
  }
}

bool CaptureSink::DrainWithoutWriter(std::chrono::steady_clock::time_point deadline) noexcept {
  // A thread that died holding the lock holds it for ever; one that is still being ended (wine
  // ends threads a moment later than Windows does) lets it go soon.
  std::unique_lock<std::mutex> held(lock_, std::try_to_lock);
  const auto lockBy = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  while (!held.owns_lock() && std::chrono::steady_clock::now() < lockBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held.try_lock();
  }
  if (!held.owns_lock()) return false;
  // The lock stays taken for good: a thread that is still being ended must neither write nor
  // queue more, whatever happens below.
  held.release();
  if (broken_.exchange(true, std::memory_order_acq_rel)) return true;  // reported when it broke
  const bool positional = CaptureFileIsPositional(file_);
  // A pipe takes bytes only once: what the writer was writing when it died cannot be redone.
  if (passRunning_ && !positional) return false;

  // From the committed point on, exactly as the writer would have written it.
  uint64_t offset = committed_;
  if (!headerWritten_) {
    uint8_t header[64];
    const size_t size = pcapng::WriteSectionHeader(header, sizeof header);
    if (!WriteCaptureFileAt(file_, 0, header, size, deadline)) return false;
    offset = size;
  }
  uint64_t from = ring_.Tail();
  const auto writeRing = [&](uint64_t until) {
    while (from < until) {
      size_t length = 0;
      const uint8_t* run = ring_.Run(from, until, &length);
      if (!WriteCaptureFileAt(file_, offset, run, length, deadline)) return false;
      from += length;
      offset += length;
    }
    return true;
  };
  for (const std::deque<Note>* queue : {&taken_, &notes_}) {
    for (const Note& note : *queue) {
      if (!writeRing(note.at) ||
          !WriteCaptureFileAt(file_, offset, note.block.data(), note.block.size(), deadline))
        return false;
      offset += note.block.size();
    }
  }
  if (!writeRing(ring_.Head())) return false;
  // Whatever a killed write put past the queue's end goes.
  if (positional) (void)TruncateCaptureFile(file_, offset);
  return true;
}

}  // namespace zel
