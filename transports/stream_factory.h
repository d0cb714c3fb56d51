// SPDX-License-Identifier: MIT
// The one door from the connection to the transports: a location text in, an open byte stream out.
// The location's form (location.h) chooses the transport, here and nowhere else, so a new
// transport is its location form, its stream's files and one line in OpenStream.
#pragma once

#include <cstdint>

#include "port_seam.h"

namespace zel {

// Why an open gave no stream. The three setting failures are the serial line's, in the order it
// applies them; every setting is tried, and the last one that failed is the one reported.
enum class StreamOpenFailure : uint8_t { None, Unreachable, EventMask, Timeouts, LineSettings };

struct OpenedStream {
  PortHandle port = kInvalidPort;  // open only when failure is None
  ByteStream stream{};             // the functions that serve `port`
  StreamOpenFailure failure = StreamOpenFailure::Unreachable;
};

// The serial line's stream functions: the entries of the same names in a platform table.
ByteStream SerialLineStream(const SerialPlatform& platform);

// Opens what `location` names: a device path as `platform`'s serial line with `line` applied, a
// network location over TCP (network_stream.h), which has no line of its own to set. Malformed
// and unreachable locations give Unreachable. Nothing stays open when the open failed.
OpenedStream OpenStream(const char* location, const LineSettings& line, const SerialPlatform& platform);

// True when `location` is a device path (no "scheme://"), opened as the platform's serial line.
bool IsDevicePath(const char* location);

}  // namespace zel
