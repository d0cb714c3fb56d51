// SPDX-License-Identifier: MIT
// The connection's life: construction, Connect, the sequence counter, DisConnect and destruction.
// The running half (reader thread, timed write, completion) lives in reader_thread.cpp and
// timed_write.cpp.
#include "nfsser.h"

#include <cstring>
#include <new>

#include "random_source.h"
#include "stream_factory.h"
#include "trace_hook.h"
#include "wire_capture.h"

namespace zel {

namespace {

uint32_t OpenResult(StreamOpenFailure failure) {
  switch (failure) {
    case StreamOpenFailure::None: return kOpenOk;
    case StreamOpenFailure::EventMask: return kOpenEventMaskFailed;
    case StreamOpenFailure::Timeouts: return kOpenTimeoutsFailed;
    case StreamOpenFailure::LineSettings: return kOpenLineSettingsFailed;
    case StreamOpenFailure::Unreachable: break;
  }
  return kOpenDeviceFailed;
}

}  // namespace

NFSSER::NFSSER(int32_t variant) : NFSSER(variant, PlatformSerial()) {}

// The buffers get no initialiser: Create hands over zero-filled memory and they stay as it is.
NFSSER::NFSSER(int32_t variant, const SerialPlatform& platform)
    : completion_(0),
      baudRate_(0),
      parityMode_(0),
      port_(kInvalidPort),
      readerThread_(kNoThread),
      WaitTimeMs(kDefaultWaitTimeMs),
      WaitCount(kDefaultWaitCount),
      TimeOutMs(kDefaultTimeOutMs),
      linkLost_(0),
      sequence_(0),
      AutoTransInterval(0),
      pending_(0),
      timedOut_(0),
      platform_(&platform),
      stream_(SerialLineStream(platform)),
      waiterAsleep_(0),
      portTaken_(false),
      answersReleased_(0),
      callerFeeds_(0),
      recentAnswerTicks_(0),
      readerGone_(0),
      stopRequested_(0),
      interrupted_(0) {
  portName_[0] = '\0';
  for (size_t slot = 0; slot < kEventCount; ++slot)
    events_[slot] = platform_->createEvent(kEventManualReset[slot]);

  engine.owner = this;
  ProtocolConfig config{};
  config.sendCallback = static_cast<SendCallback>(&NFSSER::TimedWrite);
  config.notifyCallback = static_cast<NotifyCallback>(&NFSSER::OnNotify);
  config.snapshotBuffer0 = snapshot0_;
  config.snapshotBuffer1 = snapshot1_;
  config.transmitBuffer = transmitBuffer_;
  config.receiveRing = receiveRing_;
  config.transmitBufferSize = static_cast<uint16_t>(kTransmitBufferSize);
  config.ringSize = static_cast<uint16_t>(kReceiveRingSize);
  config.variant = variant;
  Init(&engine, &config);
}

NFSSER::~NFSSER() {
  // Destruction does not ask the reader thread to stop (DisConnect does), but it never frees the
  // connection under a thread that still runs: one that outlives the wait is stopped and joined.
  EndReader("~NFSSER()", true);
  WireCapture::Stop(capture_);
  for (EventHandle& event : events_) {
    if (event != kNoEvent) platform_->closeEvent(event);
    event = kNoEvent;
  }
  const PortHandle port = port_.exchange(kInvalidPort);
  if (port != kInvalidPort) stream_.closePort(port);
}

namespace {

// Called through a volatile pointer so that the compiler cannot drop the fill as a store made
// before the object's lifetime begins: the constructor relies on the buffers reading zero.
void* (*volatile const zeroFill)(void*, int, size_t) = &std::memset;

}  // namespace

NFSSER* NFSSER::Create(int32_t variant) { return Create(variant, PlatformSerial()); }

NFSSER* NFSSER::Create(int32_t variant, const SerialPlatform& platform) {
  void* memory = ::operator new (sizeof(NFSSER), std::align_val_t{alignof(NFSSER)}, std::nothrow);
  if (memory == nullptr) return nullptr;
  zeroFill(memory, 0, sizeof(NFSSER));
  return new (memory) NFSSER(variant, platform);
}

void NFSSER::Destroy(NFSSER* connection) {
  if (connection == nullptr) return;
  connection->~NFSSER();
  ::operator delete (connection, std::align_val_t{alignof(NFSSER)});
}

uint32_t NFSSER::Connect(const char* portName, uint32_t baudRate, uint32_t parityMode, uint8_t byteSize) {
  // Connect is meant once per connection. Called again on an open one, it stops the reader
  // thread first and closes the port after it: closing the port under a running thread would let
  // it read from whatever file next received the same descriptor.
  if (readerThread_ != kNoThread) DisConnect();
  const PortHandle previous = port_.exchange(kInvalidPort);
  if (previous != kInvalidPort) stream_.closePort(previous);
  stream_ = SerialLineStream(*platform_);

  uint32_t result = kOpenOk;
  PortHandle port = kInvalidPort;
  if (portName == nullptr) {
    result = kOpenNoName;
  } else if (std::strlen(portName) >= kPortNameCapacity) {
    // Cutting the name would open another device; this one cannot be named, so it cannot be opened.
    portName_[0] = '\0';
    result = kOpenDeviceFailed;
  } else {
    std::strcpy(portName_, portName);
    baudRate_ = baudRate;
    parityMode_ = parityMode;
    const LineSettings line{baudRate, parityMode, byteSize};

    const OpenedStream opened = OpenStream(portName_, line, *platform_);
    result = OpenResult(opened.failure);
    if (result == kOpenOk) {
      port = opened.port;
      stream_ = opened.stream;
    }
  }

  for (const EventHandle event : events_) {
    if (event == kNoEvent) result = kOpenEventMissing;
  }

  if (result != kOpenOk) {
    if (port != kInvalidPort) stream_.closePort(port);
    stream_ = SerialLineStream(*platform_);
    return result;
  }

  port_.store(port);
  // Each session starts its numbers where no earlier one can be expected to: a late answer to a
  // request of a session that gave up then carries a number this session is not waiting for.
  sequence_ = static_cast<uint16_t>(UnpredictableSequenceStart() - 1);
  // A stop signalled while no thread ran (DisConnect after a failed Connect) is stale: without
  // this the new reader thread would end on its first turn and every request would time out.
  (void)platform_->waitEvent(events_[kStopEvent], 0);
  stopRequested_.store(0, std::memory_order_seq_cst);
  WireCapture::Stop(capture_);
  capture_ = WireCapture::Start(portName_);
  readerThread_ = platform_->startThread(&NFSSER::ReaderMain, this);
  return kOpenOk;
}

bool NFSSER::NetworkPeerGone() const {
  return readerGone_.load(std::memory_order_seq_cst) != 0 && !IsDevicePath(portName_);
}

uint16_t NFSSER::NextSequence() {
  sequence_ = static_cast<uint16_t>(sequence_ + 1);
  if (sequence_ == 0) sequence_ = 1;
  return sequence_;
}

void NFSSER::RequestStop() {
  stopRequested_.store(1, std::memory_order_seq_cst);
  if (events_[kStopEvent] != kNoEvent) platform_->signalEvent(events_[kStopEvent]);
}

void NFSSER::DisConnect() {
  RequestStop();
  EndReader("DisConnect()", false);
  // Only here, on the application's thread and after the reader has ended, does the port close:
  // a TimedWrite never writes to a descriptor the process may have handed to another port.
  const PortHandle port = port_.exchange(kInvalidPort);
  if (port != kInvalidPort) stream_.closePort(port);
}

void NFSSER::EndReader(const char* label, bool stopIfRunning) {
  if (readerThread_ == kNoThread) return;
  const WaitResult waited = platform_->waitThreadEnd(readerThread_, kReaderEndWaitMs);
  TraceWait(label, waited);
  if (waited != kWaitSignalled) {
    if (stopIfRunning) RequestStop();
    // Past the wait the thread may still be inside the connection; freeing it now would pull
    // the memory from under the thread, so the wait goes on until it has ended.
    platform_->joinThread(readerThread_);
  }
  readerThread_ = kNoThread;
}

}  // namespace zel
