// SPDX-License-Identifier: MIT
// One open capture file and the thread that writes it. Recording never waits on the file: a
// record is encoded into a ring of fixed size under a short lock and the sink's writer thread
// takes it from there. When the ring is full the record is dropped and counted for its interface;
// the counts go into the capture as interface statistics and the first drop is reported on
// standard error. A file that fails (a pipe whose reader left among them) is reported once and
// written no more.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "capture_file.h"
#include "pcapng_writer.h"
#include "record_ring.h"

namespace zel {

// The largest record: a whole transmit buffer or a whole receive chunk of the connection. Should
// a larger one come, its first bytes are kept.
inline constexpr size_t kLargestRecord = 4096;
// Room for about 1 MiB of records waiting for the file: some thousands of exchanges, enough to
// ride out a file that pauses for a moment without dropping any.
inline constexpr size_t kQueuedBytes = size_t{1} << 20;
// How long closing a board, or the process's exit, waits for the records queued to reach the
// file before it goes on without them.
inline constexpr std::chrono::milliseconds kCloseFlushWait{2000};

// One board's interface in the capture. Owned by its recorder; the sink reads it under its lock.
struct SinkInterface {
  uint32_t id = 0;
  uint64_t dropped = 0;  // records of this interface that found the ring full
};

class CaptureSink {
 public:
  // Opens `path` and starts the writer thread; null with `reason` when it could not.
  static CaptureSink* Open(const std::string& path, uint32_t processId, std::string* reason) noexcept;

  const std::string& Path() const { return path_; }
  uint32_t ProcessId() const { return processId_; }
  bool Broken() const { return broken_.load(std::memory_order_acquire); }

  // Declares a board's interface (its block encoded by the caller) and numbers it. False when the
  // sink is broken or out of memory.
  bool AddInterface(const uint8_t* block, size_t size, SinkInterface* board) noexcept;
  // Ends an interface: its statistics go in after its last record, and this waits (at most
  // kCloseFlushWait) until the writer has written them.
  void RemoveInterface(SinkInterface* board) noexcept;
  // Waits until the file has everything queued so far, the file fails or `deadline` passes.
  void Flush(std::chrono::steady_clock::time_point deadline) noexcept;
  // One packet of `board`; never waits on the file.
  void Record(SinkInterface* board, bool toBoard, const uint8_t* bytes, size_t length) noexcept;
  // At the end of a process whose writer thread is gone (a Windows DLL hears of the end only once
  // every other thread was killed, wherever it was): writes what is queued on the calling thread,
  // from the last point the writer knew the file held, until `deadline`. Takes no lock a dead
  // thread could hold for ever and allocates nothing. A disk file gets again at their place the
  // bytes a killed write may have cut short, and ends where the queue does; a pipe is written
  // only when the writer was between passes. False when something queued was left out.
  bool DrainWithoutWriter(std::chrono::steady_clock::time_point deadline) noexcept;

 private:
  // A block that must not be dropped (an interface, or an interface's last statistics), written
  // when the writer reaches ring position `at`.
  struct Note {
    uint64_t at = 0;
    bool opensInterface = false;
    std::vector<uint8_t> block;
  };

  CaptureSink(const std::string& path, uint32_t processId, CaptureFile* file);
  uint64_t NowNs() const;
  void Wake(std::unique_lock<std::mutex>& held);
  void WaitWritten(std::unique_lock<std::mutex>& held, std::chrono::steady_clock::time_point deadline,
                   const char* giveUp);
  void WriterLoop();
  bool WriteAll(const uint8_t* bytes, size_t length);
  bool WriteRing(uint64_t from, uint64_t until);
  void Commit(size_t bytes);
  void ReportDropsOnce();
  void Fail(const std::string& reason);
  // Counts `count` more bytes in the file; `wholeAt`: where the last whole block now ends.
  void Wrote(uint64_t count, uint64_t wholeAt);

  const std::string path_;
  const uint32_t processId_;
  CaptureFile* const file_;
  // Record times are the wall time at open plus the steady time since, so they never go
  // backwards and are as fine as the steady clock on every platform.
  uint64_t openedWallNs_ = 0;
  std::chrono::steady_clock::time_point openedSteady_;
  std::atomic<bool> broken_{false};
  // The writer's own: the bytes in the file, and where its last whole block ends. A write that
  // fails part way through a block (a full disk) cuts the file back there, so that what was
  // recorded stays readable to its end.
  uint64_t fileBytes_ = 0;
  uint64_t wholeBytes_ = 0;

  // Guards everything below. Held only to encode and queue, never across a write to the file.
  std::mutex lock_;
  std::condition_variable work_;     // the writer waits here for something to write
  std::condition_variable written_;  // closers wait here for their notes to be written
  RecordRing ring_{kQueuedBytes};
  uint8_t scratch_[pcapng::PacketSize(kLargestRecord)];
  std::deque<Note> notes_;
  // The notes the writer took for its pass and has not written yet, oldest first; kept here, not
  // in the writer's hands, so that the exit drain finds them.
  std::deque<Note> taken_;
  // What the writer knows the file holds: the section header, then every byte of the ring before
  // its tail and every note written, in order. A write the writer began beyond it may be in the
  // file in part or whole.
  uint64_t committed_ = 0;
  bool headerWritten_ = false;
  bool passRunning_ = false;  // the writer took work and has not finished writing it
  uint64_t notesQueued_ = 0;
  uint64_t notesWritten_ = 0;
  uint32_t interfaces_ = 0;
  std::vector<SinkInterface*> live_;
  bool writerIdle_ = false;
  bool dropsSeen_ = false;  // some record was dropped since the writer last looked
  bool dropsReported_ = false;
  bool giveUpReported_ = false;
};

// One line on standard error about the trace file `path`.
void ReportTraceFile(const std::string& path, const std::string& what) noexcept;

}  // namespace zel
