// SPDX-License-Identifier: MIT
// The reader thread's side of the snapshot double buffer (the application's side is ReadSnapshot).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_protocol.h"

namespace zel {

// Copies a snapshot body of size bytes (a multiple of 8) from the ring, starting at ring index
// bodyIndex, into the buffer not marked latest, then marks that buffer ready and latest. Never
// waits for a reader.
void StoreSnapshot(FrameProtocol* fp, uint16_t bodyIndex, size_t size);

// Marks both buffers not ready; the latest index stays.
void ClearSnapshotMarks(FrameProtocol* fp);

}  // namespace zel
