// SPDX-License-Identifier: MIT
// One board's session as a capture recorded it: the requests the application sent, in order,
// and everything the board sent, each piece tied to the request it belongs to with its delay.
//
// Which board: the interfaces of a capture are its open boards, named by location; a board
// closed and opened again gets a new interface with the same name. A session is one interface
// and every later one with the same name (the first zelport interface unless one is chosen).
//
// Tying what the board sent to requests, per interface (connection), in time order:
// - The bytes from the board are cut into frames the way the library's receiver finds them (STX,
//   header, body length, ETX; a length field past 8192 bytes marks a false start) and runs of
//   bytes outside frames (noise, a frame cut short, one whose last byte is not ETX).
// - A frame belongs to the latest of the connection's last 64 requests with its sequence number
//   (a late answer finds its request), else to the latest request when it came in whole (an
//   answer with another sequence number keeps its offset from that request's). Its time is that
//   of the read that completed it: when the application could first have seen it whole.
// - A SNAPSHOT frame belongs to the stream of the latest START_AUTO or STOP_AUTO request (else of
//   the connection's latest request), with its time after that request.
// - Bytes outside frames keep the time of the read they came in and belong to the latest request
//   then. Bytes before the connection's first request are left out (the library clears the line
//   when it opens a board).
//
// Bounds, so that a damaged or made-up capture costs no more than a real one:
// - An interface costs nothing until it carries a packet; the board may be opened (interfaces
//   with packets) at most kMostConnections times in one session, or the capture is refused.
// - A piece is tied to its request with a delay of at most kLongestReplayDelay: one recorded
//   later (a far timestamp, a stream recorded for days) goes out at that delay, and a note says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "memory_image.h"

namespace zel::replay {

inline constexpr uint32_t kMostConnections = 16384;
inline constexpr std::chrono::hours kLongestReplayDelay{24};

struct RecordedOutput {
  uint64_t delayNs = 0;  // after its request went out
  uint32_t bytesAt = 0;  // in RecordedSession::bytes
  uint32_t length = 0;
  bool answerFrame = false;  // a whole answer frame: its sequence number follows the request's
  bool snapshot = false;     // part of the auto-transfer stream
};

struct RecordedRequest {
  uint64_t timeNs = 0;
  uint32_t bytesAt = 0;  // the command, then the payload, in RecordedSession::bytes
  uint16_t length = 0;
  uint16_t sequence = 0;
  uint32_t interfaceIndex = 0;
  uint32_t firstOutput = 0;  // its pieces in RecordedSession::outputs, in the order they came
  uint32_t outputCount = 0;
};

struct RecordedSession {
  std::string location;              // the board's interface name
  std::vector<uint32_t> interfaces;  // the session's interfaces that carried packets
  bool cut = false;                  // the file ended inside a block; what came before is here
  std::vector<std::string> notes;    // what a user should know about the capture
  uint64_t droppedRecords = 0;       // records the capture's writer said it lost
  uint64_t bytesLeftOut = 0;         // board bytes before any request of their connection
  std::vector<uint8_t> bytes;
  std::vector<RecordedRequest> requests;
  std::vector<RecordedOutput> outputs;
  MemoryImage image;

  // The frame of request `index` as the capture has it ("02 01 ..."), for messages.
  std::string RequestText(uint32_t index) const;
};

// Reads a capture and builds the session of the chosen interface's board (the first zelport
// interface when none is chosen). False, with the reason in `error`, when the capture is
// malformed, holds no zelport board, or the chosen interface is not one.
bool LoadSession(CaptureSource& source, std::optional<uint32_t> interfaceIndex, RecordedSession& session,
                 std::string& error);
bool LoadSessionFile(const std::string& path, std::optional<uint32_t> interfaceIndex,
                     RecordedSession& session, std::string& error);

}  // namespace zel::replay
