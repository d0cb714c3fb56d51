// SPDX-License-Identifier: MIT
// The wire capture: with ZELPORT_TRACE=PATH set when a board is opened, every frame the
// connection writes and every chunk it reads is appended to PATH as a pcapng packet, with a
// timestamp and its direction, on one interface per open board named by its location.
//
// The connections of one process share the file (one section, one interface each); "%p" in PATH
// becomes the process id ("%%" a single "%"), which keeps one file per run. A process empties the
// file once it holds it. A file held by another process, a path that cannot be opened (a pipe no
// process reads among them) and a write that fails (a pipe whose reader left among them) are each
// reported once on standard error, and the board then goes on untraced: recording never changes
// an exchange.
//
// Records never wait on the file: they are queued in a ring of fixed size (capture_sink.h) that
// a thread of the file's own writes out. A record that finds the ring full is dropped and counted;
// the counts go into the capture as interface statistics. Nothing is allocated per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture_sink.h"

namespace zel {

class WireCapture {
 public:
  // A recorder for the board at `location` when ZELPORT_TRACE is set and its file can be written;
  // null otherwise.
  static WireCapture* Start(const char* location) noexcept;
  // Ends the recorder: its interface's statistics follow its last record, and this waits a
  // bounded time for the file to take them (the file stays open for the rest of the process).
  // Null is ignored.
  static void Stop(WireCapture* capture) noexcept;

  // A frame the connection is about to write to the board.
  void Sent(const uint8_t* bytes, size_t length) noexcept { sink_->Record(&interface_, true, bytes, length); }
  // A chunk the connection read from the board, before it is decoded.
  void Received(const uint8_t* bytes, size_t length) noexcept {
    sink_->Record(&interface_, false, bytes, length);
  }

  explicit WireCapture(CaptureSink* sink) : sink_(sink) {}

 private:
  CaptureSink* sink_;
  SinkInterface interface_;
};

// At the process's end in a Windows DLL, once the writer threads are gone: writes what every
// sink of this process has queued, on the calling thread, for at most the time a close waits.
// Does nothing when nothing was traced. What it cannot write is reported on standard error.
void DrainCapturesAtProcessEnd() noexcept;

// ZELPORT_TRACE's value with "%p" replaced by `processId` and "%%" by "%"; anything else after a
// "%" stays as it is.
std::string ExpandTracePath(const std::string& pattern, uint32_t processId);

}  // namespace zel
