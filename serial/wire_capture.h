// The wire capture: with ZELPORT_TRACE=PATH set when a board is opened, every frame the
// connection writes and every chunk it reads is appended to PATH as a pcapng packet, with a
// timestamp and its direction, on one interface per open board named by its location.
//
// The connections of one process share the file (one section, one interface each); "%p" in PATH
// becomes the process id ("%%" a single "%"), which keeps one file per run. A process empties the
// file once it holds it. A file held by another process, a path that cannot be opened and a write
// that fails are each reported once on standard error, and the board then goes on untraced:
// recording never changes an exchange. Nothing is allocated per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

struct CaptureSink;

class WireCapture {
 public:
  // A recorder for the board at `location` when ZELPORT_TRACE is set and its file can be written;
  // null otherwise.
  static WireCapture* Start(const char* location) noexcept;
  // Ends the recorder (the file stays open for the rest of the process). Null is ignored.
  static void Stop(WireCapture* capture) noexcept;

  // A frame the connection is about to write to the board.
  void Sent(const uint8_t* bytes, size_t length) noexcept { Record(true, bytes, length); }
  // A chunk the connection read from the board, before it is decoded.
  void Received(const uint8_t* bytes, size_t length) noexcept { Record(false, bytes, length); }

  WireCapture(CaptureSink* sink, uint32_t interfaceId) : sink_(sink), interfaceId_(interfaceId) {}

 private:
  void Record(bool toBoard, const uint8_t* bytes, size_t length) noexcept;

  CaptureSink* sink_;
  uint32_t interfaceId_;
};

// ZELPORT_TRACE's value with "%p" replaced by `processId` and "%%" by "%"; anything else after a
// "%" stays as it is.
std::string ExpandTracePath(const std::string& pattern, uint32_t processId);

}  // namespace zel
