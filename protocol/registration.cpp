/*
 * Sets and clears the pending exchange as one step under the registration lock, so a holder of
 * that lock never sees fields of two exchanges mixed.
 */
#include "registration.h"

namespace zel {

void SetPending(FrameProtocol* fp, ResponseRecord* record, void* destination, size_t destinationSize,
                uint16_t sequence) {
  RegistrationGuard guard(fp->registrationLock);
  fp->record = record;
  fp->pendingSequence = sequence;
  if (record != nullptr) {
    record->resultCode = 2;
    record->sequence = sequence;
  }
  fp->destination = destination;
  // A null destination forces size 0, whatever size was passed.
  fp->destinationSize = destination != nullptr ? destinationSize : 0;
}

void EndRegistration(FrameProtocol* fp) {
  RegistrationGuard guard(fp->registrationLock);
  fp->record = nullptr;
  fp->destination = nullptr;
  fp->destinationSize = 0;
  fp->pendingSequence = 0;
}

}  // namespace zel
