// SPDX-License-Identifier: MIT
// NFSSER: the connection behind every handle. It owns the port, its events, the reader thread and
// every buffer the embedded FrameProtocol engine works in, so that no exchange allocates memory.
//
// Stable interface used by discovery/ and api/ (keep these names and meanings):
//   NFSSER(int32_t variant), ~NFSSER()
//   uint32_t Connect(const char* portName, uint32_t baudRate, uint32_t parityMode, uint8_t byteSize)
//   uint16_t NextSequence()
//   void DisConnect()
//   engine                         the embedded FrameProtocol
//   WaitTimeMs, WaitCount          std::atomic<uint32_t>
//   TimeOutMs                      int32_t
//   LinkLost()                     true once a timed write went unanswered or the port was lost
//   AutoTransInterval              uint16_t
//   static NFSSER* Create(int32_t variant), static void Destroy(NFSSER*)   zero-filled allocation
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame_protocol.h"
#include "port_seam.h"

namespace zel {

class WireCapture;

// Open results of Connect.
inline constexpr uint32_t kOpenOk = 0;
inline constexpr uint32_t kOpenEventMaskFailed = 1;
inline constexpr uint32_t kOpenTimeoutsFailed = 2;
inline constexpr uint32_t kOpenLineSettingsFailed = 4;
inline constexpr uint32_t kOpenDeviceFailed = 8;
inline constexpr uint32_t kOpenNoName = 16;
inline constexpr uint32_t kOpenEventMissing = 32;

// Fixed sizes of the connection's buffers.
inline constexpr size_t kReceiveChunkSize = 2048;
inline constexpr size_t kTransmitBufferSize = 4096;
inline constexpr size_t kReceiveRingSize = 8192;
// The port name holds any device path the platform can open (PATH_MAX on Linux, terminating zero
// included); a longer name is refused with kOpenDeviceFailed rather than cut to another path.
inline constexpr size_t kPortNameCapacity = 4096;

// Defaults after construction.
inline constexpr uint32_t kDefaultWaitTimeMs = 1;
inline constexpr uint32_t kDefaultWaitCount = 5000;
inline constexpr int32_t kDefaultTimeOutMs = 1000;

// Events, created in this slot order. Only the stop event and the answer-complete event have a
// role; the others exist because Connect tests and destruction closes all eight.
inline constexpr size_t kEventCount = 8;
inline constexpr size_t kStopEvent = 0;
inline constexpr size_t kAnswerCompleteEvent = 7;
inline constexpr bool kEventManualReset[kEventCount] = {false, true, false, true, true, false, false, false};

// How long DisConnect and destruction wait for the reader thread before they join it anyway.
inline constexpr uint32_t kReaderEndWaitMs = 2000;

class NFSSER {
 public:
  explicit NFSSER(int32_t variant);
  // The same on another platform table (tests put fake ports behind the connection); the table
  // must outlive the connection.
  NFSSER(int32_t variant, const SerialPlatform& platform);
  ~NFSSER();
  NFSSER(const NFSSER&) = delete;
  NFSSER& operator=(const NFSSER&) = delete;

  // Zero-filled allocation, then construction; null when memory is exhausted.
  static NFSSER* Create(int32_t variant);
  static NFSSER* Create(int32_t variant, const SerialPlatform& platform);
  // Destruction, then the memory is freed. Null is ignored.
  static void Destroy(NFSSER* connection);

  // Opens and configures the port and starts the reader thread: kOpenOk or a failure code. The
  // name is a location, opened by the transports' one factory (stream_factory.h): a device path
  // opens the platform's serial port, a network location a TCP connection; one that cannot be
  // reached, or is malformed, gives kOpenDeviceFailed.
  uint32_t Connect(const char* portName, uint32_t baudRate, uint32_t parityMode, uint8_t byteSize);
  // The next number: each Connect starts the run at an unpredictable number in 1..65535 (a
  // connection never connected starts at 1); it goes up by one and wraps past 0 to 1, never 0.
  uint16_t NextSequence();
  // Stops the reader thread, then closes the port.
  void DisConnect();

  // Set by a timed write that went unanswered, or by the reader thread once the port is gone
  // (hang-up, failed read or wait); never cleared.
  bool LinkLost() const { return linkLost_.load(std::memory_order_acquire) != 0; }
  // True when a TimedWrite was ended early by an interrupt (call_interrupt.h): the link is lost,
  // and no recovery should wait on it again. Never cleared.
  bool Interrupted() const { return interrupted_.load(std::memory_order_acquire) != 0; }
  // True when the link is a network connection and the server closed it (or it broke), rather
  // than an answer going missing. Before any answer, that is a server turning the client away.
  bool NetworkPeerGone() const;

  // The engine's callbacks: the owner context is the connection.
  static int32_t TimedWrite(void* owner, const uint8_t* frame, size_t length);
  static void OnNotify(void* owner, uint8_t command);
  // Writes one request frame and waits until its answer was accepted (1) or TimeOutMs passed (0).
  int32_t TimedWrite(const uint8_t* frame, uint32_t length);
  // Counts one accepted answer (snapshots aside) and releases the waiting TimedWrite.
  void OnNotify(uint8_t command);

 private:
  friend struct NFSSERTestAccess;

  static void ReaderMain(void* connection);
  void ReaderLoop();
  // A pause turn's wait of pauseMs on the stop event: kWaitSignalled for a stop only; a caller's
  // request for the port is noted in portAsked and the pause goes on.
  WaitResult WaitPause(uint32_t pauseMs, bool& portAsked);
  // Waits for the reader thread to end (kReaderEndWaitMs, traced under `label`); a thread still
  // running then is stopped if `stopIfRunning`, and joined in any case, so that the connection
  // is never freed under it.
  void EndReader(const char* label, bool stopIfRunning);

  // The port role: whoever holds it is the one thread that reads the port, waits on it for bytes
  // and feeds the engine (Feed must never run on two threads at once). Only ever tried, never
  // waited for, so neither thread can block the other. A caller that finds the reader thread
  // holding it asks for it (AskForPort); the reader lets go at once and wakes the caller if it
  // sleeps. Sequentially consistent, so that a caller announcing its sleep and the reader letting
  // go always see each other.
  bool TakePort() { return !portTaken_.exchange(true, std::memory_order_seq_cst); }
  void ReleasePort() { portTaken_.store(false, std::memory_order_seq_cst); }
  // Wakes the reader thread's wait without stopping it: it leaves the port to the callers.
  void AskForPort();
  // Wakes a TimedWrite that announced its sleep on the answer-complete event.
  void WakeSleepingWaiter();
  // Holding the port role: reads one chunk of what is queued and feeds it. The bytes read, 0 when
  // none were there, negative when the read failed.
  int32_t ReadAndFeed(PortHandle port);
  // TimedWrite's own wait for its answer while it holds the port role: sleeps on the port until
  // bytes are queued or about leftMs pass, then reads and feeds them. False when the port is gone
  // or failed.
  bool ServeOwnAnswer(PortHandle port, uint32_t leftMs);

  // The fields up to snapshot1_ keep the connection's declared order; new fields go after them.
  std::atomic<uint32_t> completion_;
  char portName_[kPortNameCapacity];
  uint32_t baudRate_;
  uint32_t parityMode_;
  EventHandle events_[kEventCount];
  // Closed only on the application's thread (DisConnect, destruction, a second Connect), after
  // the reader thread has ended; atomic because the reader loads it as it starts.
  std::atomic<PortHandle> port_;
  ThreadHandle readerThread_;
  alignas(8) uint8_t receiveChunk_[kReceiveChunkSize];

 public:
  std::atomic<uint32_t> WaitTimeMs;
  std::atomic<uint32_t> WaitCount;
  int32_t TimeOutMs;

 private:
  // Written by the application's thread and, once the port is gone, by the reader thread.
  std::atomic<uint32_t> linkLost_;
  uint16_t sequence_;

 public:
  uint16_t AutoTransInterval;

 private:
  std::atomic<uint32_t> pending_;
  std::atomic<uint32_t> timedOut_;

 public:
  FrameProtocol engine;

 private:
  alignas(8) uint8_t transmitBuffer_[kTransmitBufferSize];
  alignas(8) uint8_t receiveRing_[kReceiveRingSize];
  alignas(8) uint8_t snapshot0_[wire::kSnapshotSize];
  alignas(8) uint8_t snapshot1_[wire::kSnapshotSize];
  const SerialPlatform* platform_;
  // The open port's stream functions: the platform's serial port, or a network connection's.
  ByteStream stream_;
  // Set while TimedWrite sleeps on the answer-complete event, so that OnNotify signals the event
  // only when someone is there to wake.
  std::atomic<uint32_t> waiterAsleep_;
  // The wire capture's recorder while ZELPORT_TRACE is set (wire_capture.h); null otherwise, and
  // then testing it is all the exchange does for the capture.
  WireCapture* capture_ = nullptr;
  // The port role (TakePort, ReleasePort).
  std::atomic<bool> portTaken_;
  // Answers released by OnNotify: the reader thread compares it around a Feed to learn that it
  // served a waiting caller. Changed only by the port role's holder.
  std::atomic<uint32_t> answersReleased_;
  // Bumped each time TimedWrite fed the engine itself; the reader thread leaves the port to the
  // callers while this keeps moving.
  std::atomic<uint32_t> callerFeeds_;
  // How long recent answers took from the write, in counter ticks (application thread only).
  int64_t recentAnswerTicks_;
  // Set by the reader thread when it stops reading for good without being asked (the device went
  // away, or its wait failed): no answer can come any more, so TimedWrite gives up at once.
  std::atomic<uint32_t> readerGone_;
  // Set by DisConnect and destruction before they signal the stop event: a signal without it is
  // a caller asking for the port (AskForPort), not a stop.
  std::atomic<uint32_t> stopRequested_;
  // Set by a TimedWrite that an interrupt ended (Interrupted()).
  std::atomic<uint32_t> interrupted_;

  // The port is gone for good (the reader thread's end without a stop, or a caller that found the
  // port hung up or failing): link-lost, and a sleeping TimedWrite is woken.
  void MarkReaderGone();
  // Signals the stop event as a stop (DisConnect, destruction).
  void RequestStop();
  // Wakes this connection's TimedWrite for an interrupt (call_interrupt.h).
  static void WakeForInterrupt(void* connection);
  // A TimedWrite that gets no answer: the timed-out flag (unless the answer landed meanwhile),
  // TimeOutMs back to its default, link-lost.
  void GiveUp();
};

}  // namespace zel
