// SPDX-License-Identifier: MIT
// Test access to the connection's private state (NFSSER names this struct its friend).
#pragma once

#include <cstdint>
#include <string>

#include "nfsser.h"

namespace zel {

// Reads and sets a connection's private state directly, so tests can check the request counters,
// port and buffers between calls. The counters and the port are loaded atomically; the other
// members are read with no lock, so a test must know that no other thread is changing them.
struct NFSSERTestAccess {
  static uint32_t Pending(const NFSSER& c) { return c.pending_.load(); }
  // Stores the count alone: no event is signalled and the other two counters stay as they are.
  static void SetPending(NFSSER& c, uint32_t value) { c.pending_.store(value); }
  static uint32_t TimedOut(const NFSSER& c) { return c.timedOut_.load(); }
  static void SetTimedOut(NFSSER& c, uint32_t value) { c.timedOut_.store(value); }
  static uint32_t Completion(const NFSSER& c) { return c.completion_.load(); }
  static void SetCompletion(NFSSER& c, uint32_t value) { c.completion_.store(value); }
  static std::string PortName(const NFSSER& c) { return c.portName_; }
  static uint32_t BaudRate(const NFSSER& c) { return c.baudRate_; }
  static uint32_t ParityMode(const NFSSER& c) { return c.parityMode_; }
  static PortHandle Port(const NFSSER& c) { return c.port_.load(); }
  // Looks only at the stored handle, not at whether the thread has ended.
  static bool ReaderRunning(const NFSSER& c) { return c.readerThread_ != kNoThread; }
  static EventHandle Event(const NFSSER& c, size_t slot) { return c.events_[slot]; }
  // Read right after Connect, it is the number before the first request's: 7 gives 8, and 65535
  // gives 1, skipping 0.
  static uint16_t Sequence(const NFSSER& c) { return c.sequence_; }
  static const uint8_t* TransmitBuffer(const NFSSER& c) { return c.transmitBuffer_; }
  static const uint8_t* ReceiveRing(const NFSSER& c) { return c.receiveRing_; }
  static const uint8_t* ReceiveChunk(const NFSSER& c) { return c.receiveChunk_; }
  static const uint8_t* Snapshot(const NFSSER& c, int index) {
    // Any index but 0 selects the second buffer.
    return index == 0 ? c.snapshot0_ : c.snapshot1_;
  }
};

}  // namespace zel
