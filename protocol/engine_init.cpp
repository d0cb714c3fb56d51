/*
 * Puts the engine into its starting state: takes buffers, sizes and callbacks from the config
 * unchecked, then resets the ring, parser, registration and snapshot marks.
 */
#include "frame_protocol.h"

namespace zel {

namespace {
void NotifyNobody(void*, uint8_t) {}
}  // namespace

uint8_t Init(FrameProtocol* fp, const ProtocolConfig* config) {
  fp->sendCallback = config->sendCallback;
  fp->notifyCallback = config->notifyCallback != nullptr ? config->notifyCallback : NotifyNobody;
  fp->transmitBuffer = config->transmitBuffer;
  fp->receiveRing = config->receiveRing;
  fp->transmitBufferSize = config->transmitBufferSize;
  fp->ringSize = config->ringSize;
  // Works as a wrap mask only for a power-of-two size: 1024 gives 1023, and 1024 & 1023 is 0.
  fp->indexMask = static_cast<uint16_t>(config->ringSize - 1);
  fp->variant = config->variant;
  fp->snapshotBuffers[0] = config->snapshotBuffer0;
  fp->snapshotBuffers[1] = config->snapshotBuffer1;

  // Equal read and write indices mean an empty ring, which ends Feed's loop.
  fp->readIndex = 0;
  fp->writeIndex = 0;
  fp->frameStart = 0;
  fp->huntIndex = 0;
  fp->parserState = kParserHunting;

  // Init runs before the reader thread starts, so nobody else holds the lock yet.
  fp->registrationLock.clear(std::memory_order_relaxed);
  // While both are null, answers are still judged but stored nowhere.
  fp->record = nullptr;
  fp->destination = nullptr;
  fp->destinationSize = 0;
  fp->pendingSequence = 0;

  fp->latestSnapshot.store(0, std::memory_order_relaxed);
  fp->ready[0].store(0, std::memory_order_relaxed);
  fp->ready[1].store(0, std::memory_order_relaxed);
  fp->snapshotGeneration[0].store(0, std::memory_order_relaxed);
  fp->snapshotGeneration[1].store(0, std::memory_order_relaxed);
  return 0;
}

}  // namespace zel
