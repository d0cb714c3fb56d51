// SPDX-License-Identifier: MIT
#include "stream_factory.h"

#include "location.h"
#include "network_stream.h"

namespace zel {

ByteStream SerialLineStream(const SerialPlatform& platform) {
  return {platform.bytesQueued, platform.readNow, platform.writeAll, platform.closePort,
          platform.waitReadable};
}

namespace {

OpenedStream OpenSerialLine(const char* path, const LineSettings& line, const SerialPlatform& platform) {
  OpenedStream opened;
  opened.port = platform.openPort(path);
  if (opened.port == kInvalidPort) return opened;
  opened.stream = SerialLineStream(platform);
  opened.failure = StreamOpenFailure::None;
  // Each setting is tried whatever became of the ones before; a later failure wins.
  if (!platform.setNoEvents(opened.port)) opened.failure = StreamOpenFailure::EventMask;
  if (!platform.setZeroTimeouts(opened.port)) opened.failure = StreamOpenFailure::Timeouts;
  if (!platform.setLine(opened.port, line)) opened.failure = StreamOpenFailure::LineSettings;
  if (opened.failure != StreamOpenFailure::None) {
    platform.closePort(opened.port);
    opened.port = kInvalidPort;
  }
  return opened;
}

OpenedStream OpenNetwork(const Location& location, const LineSettings& line) {
  OpenedStream opened;
  // The RFC 2217 negotiation sets the line at the far end; a raw stream leaves it as the server
  // set it.
  opened.port = OpenNetworkStream(location, line);
  if (opened.port == kInvalidPort) return opened;
  opened.stream = NetworkByteStream();
  opened.failure = StreamOpenFailure::None;
  return opened;
}

}  // namespace

OpenedStream OpenStream(const char* location, const LineSettings& line, const SerialPlatform& platform) {
  const Location parsed = ParseLocation(location);
  switch (parsed.kind) {
    case LocationKind::Device: return OpenSerialLine(location, line, platform);
    case LocationKind::RawTcp:
    case LocationKind::Rfc2217: return OpenNetwork(parsed, line);
    case LocationKind::Malformed: break;
  }
  return OpenedStream{};
}

bool IsDevicePath(const char* location) { return ParseLocation(location).kind == LocationKind::Device; }

}  // namespace zel
