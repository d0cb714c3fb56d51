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
//   LinkLost()                     true once a timed write went unanswered
//   AutoTransInterval              uint16_t
//   static NFSSER* Create(int32_t variant), static void Destroy(NFSSER*)   zero-filled allocation
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame_protocol.h"

namespace zel {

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

// Defaults after construction.
inline constexpr uint32_t kDefaultWaitTimeMs = 1;
inline constexpr uint32_t kDefaultWaitCount = 5000;
inline constexpr int32_t kDefaultTimeOutMs = 1000;

}  // namespace zel
