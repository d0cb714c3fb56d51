// SPDX-License-Identifier: MIT
// FrameProtocol: the transport-independent engine that encodes requests, assembles received
// bytes into frames in a ring, decodes answers into the caller's ResponseRecord and keeps the
// latest snapshot in a double buffer. It allocates nothing (every buffer is the owner's), throws
// nothing and knows nothing of ports, threads or time: it calls its owner through two callbacks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "wire_format.h"

namespace zel {

// Transmits one request frame and waits for its answer: 1 when the answer came, anything else
// when it did not.
using SendCallback = int32_t (*)(void* owner, const uint8_t* frame, size_t length);
// Told of each accepted answer (its command code) and each stored snapshot (0xA0).
using NotifyCallback = void (*)(void* owner, uint8_t command);

struct ProtocolConfig {
  SendCallback sendCallback;
  NotifyCallback notifyCallback;  // may be null: nothing is notified then
  uint8_t* snapshotBuffer0;       // at least wire::kSnapshotSize bytes, 8-byte aligned
  uint8_t* snapshotBuffer1;       // at least wire::kSnapshotSize bytes, 8-byte aligned
  uint8_t* transmitBuffer;
  uint8_t* receiveRing;
  uint16_t transmitBufferSize;
  uint16_t ringSize;  // a power of two
  int32_t variant;    // non-zero: no protect commands, 384-byte snapshots
};

// One exchange's outcome, owned by the caller and lent to the engine while the request is pending.
struct ResponseRecord {
  uint8_t command;
  uint8_t resultCode;   // 2 after registration, before any answer
  uint16_t dataLength;  // body length - 1, modulo 65536
  uint16_t sequence;    // the request's after registration; the answer's once one is decoded
  uint8_t deviceStatus;
};

// The argument of WriteData: host-order address and byte count, then the data. WriteData turns
// the two fields big-endian in place when it sends the block.
struct WriteBlock {
  uint16_t address;
  uint16_t byteCount;
  uint8_t data[wire::kMaxBlockBytes];
};
static_assert(sizeof(WriteBlock) == 4 + wire::kMaxBlockBytes, "WriteBlock is sent as it lies in memory");

// Request results.
inline constexpr uint8_t kRequestAnswered = 0;
inline constexpr uint8_t kRequestRefused = 1;
inline constexpr uint8_t kRequestNoAnswer = 5;

// Decode results (Feed returns the first one of a call, or kDecodeIgnored when no frame completed).
inline constexpr uint8_t kDecodeIgnored = 1;
inline constexpr uint8_t kDecodeAccepted = 2;
inline constexpr uint8_t kDecodeMalformed = 3;
inline constexpr uint8_t kDecodeSnapshotStored = 4;

// Parser states of the receive ring.
inline constexpr int32_t kParserHunting = 0;
inline constexpr int32_t kParserStxFound = 3;
inline constexpr int32_t kParserHeaderComplete = 4;
inline constexpr int32_t kParserFrameComplete = 5;

struct FrameProtocol {
  void* owner;  // passed to both callbacks; set by the owner before Init, which leaves it alone
  SendCallback sendCallback;
  NotifyCallback notifyCallback;

  // The pending exchange. Guarded by registrationLock: Decode holds it while it uses the
  // registration, so ending a registration never overlaps a Decode that writes through it.
  ResponseRecord* record;
  void* destination;
  size_t destinationSize;  // an answer never writes more than this into destination
  // The registered sequence number, kept apart from the record: an answer decoded into the record
  // overwrites the record's copy, and a late answer must not make the real one look foreign.
  uint16_t pendingSequence;
  std::atomic_flag registrationLock;

  uint8_t* transmitBuffer;
  uint8_t* receiveRing;
  uint16_t transmitBufferSize;
  uint16_t ringSize;
  uint16_t readIndex;   // reader thread only
  uint16_t writeIndex;  // reader thread only
  uint16_t indexMask;
  uint16_t frameStart;  // reader thread only
  // Reader thread only: while hunting, the bytes from readIndex up to here hold no STX, so each
  // byte is searched once however small the chunks are.
  uint16_t huntIndex;
  int32_t parserState;  // reader thread only
  int32_t variant;

  // Snapshot double buffer, written on the reader thread and read on the application's thread.
  std::atomic<uint8_t> latestSnapshot;
  std::atomic<uint8_t> ready[2];
  uint8_t* snapshotBuffers[2];
  // Per-buffer write generation (odd while the reader thread writes the buffer), so that a
  // ReadSnapshot that overlapped a write retries instead of returning a torn snapshot.
  std::atomic<uint32_t> snapshotGeneration[2];
};

// Copies the configuration and resets the ring, the registration and the snapshot marks. Returns 0.
uint8_t Init(FrameProtocol* fp, const ProtocolConfig* config);

// Registers the pending exchange: record (result code preset to 2, sequence to the given one),
// and the destination of the answer's data with its size in bytes (null and 0 for none). An
// answer copies at most destinationSize bytes: a longer READ_DATA answer (or an answer of another
// command bearing the pending sequence number) fills the destination with its first bytes and the
// record keeps the answer's own data length. A READ_WORD destination is a native uint16_t (size
// 2) and is written only whole. The registration ends when the next request operation returns.
void SetPending(FrameProtocol* fp, ResponseRecord* record, void* destination, size_t destinationSize,
                uint16_t sequence);

// Request operations: check the arguments, encode the frame, hand it to the SendCallback and end
// the registration. They return kRequestAnswered, kRequestRefused or kRequestNoAnswer.
uint8_t ReadWord(FrameProtocol* fp, uint16_t address);
uint8_t WriteWord(FrameProtocol* fp, uint16_t address, uint16_t value);
uint8_t ReadProtect(FrameProtocol* fp, uint8_t index);
uint8_t WriteProtect(FrameProtocol* fp, uint8_t index, const uint8_t* entry);
uint8_t ReadData(FrameProtocol* fp, uint16_t address, size_t byteCount);
uint8_t WriteData(FrameProtocol* fp, WriteBlock* block);
uint8_t StartAuto(FrameProtocol* fp, uint16_t interval);
uint8_t StopAuto(FrameProtocol* fp);
uint8_t GetVersion(FrameProtocol* fp);

// Builds the frame in the transmit buffer and calls the SendCallback: kRequestRefused when it
// does not fit, kRequestAnswered when the callback returned 1, kRequestNoAnswer otherwise.
uint8_t Send(FrameProtocol* fp, uint8_t command, const uint8_t* payload, size_t payloadLength);

// Reader thread: takes a chunk of received bytes, decodes every frame it completes and notifies.
uint8_t Feed(FrameProtocol* fp, const uint8_t* bytes, size_t length);
// Judges the complete frame at frameStart; only Feed calls it.
uint8_t Decode(FrameProtocol* fp);

// Application thread: copies from the latest ready snapshot. 0 copied, 1 none ready (or a range
// that does not lie inside the wire::kSnapshotSize bytes of a buffer: nothing is copied then).
// Never returns a torn snapshot, and never makes the reader thread wait.
uint8_t ReadSnapshot(FrameProtocol* fp, void* destination, uint16_t offset, uint16_t length);
uint8_t ReadGM(FrameProtocol* fp, uint8_t* destination);   // 512 bytes
uint8_t ReadMFR(FrameProtocol* fp, uint8_t* destination);  // 8 bytes

}  // namespace zel
