// SPDX-License-Identifier: MIT
#include "recorded_session.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>

#include "frame_codec.h"
#include "wire_format.h"

namespace zel::replay {

namespace {

// As the library's receiver and the dissector: no frame is longer, so a longer length field is a
// false start.
constexpr size_t kLongestFrame = 8192;
// How far back a frame's sequence number is looked for among its connection's requests.
constexpr size_t kRecentRequests = 64;
// Stands for "no request yet": `latest` and `streamOwner` start here, and AddPiece keeps no piece
// with this owner.
constexpr uint32_t kNone = UINT32_MAX;

// What one interface's connection keeps between packets. Each connection has its own, so a frame
// split over two reads is never joined to another connection's bytes, and a sequence number is
// looked up only among that connection's own requests.
struct ConnectionState {
  sim::RequestParser parser;
  std::vector<sim::Request> parsed;
  std::array<uint32_t, kRecentRequests> recent{};  // request indices, a ring
  // Counts every request of the connection, not just those in the ring. The next slot is this
  // modulo kRecentRequests, and the filled slots number the smaller of the two.
  size_t recentCount = 0;
  uint32_t latest = kNone;
  uint32_t streamOwner = kNone;    // latest START_AUTO or STOP_AUTO
  std::vector<uint8_t> fromBoard;  // bytes not yet cut into pieces
  // Held byte i has stream offset fromBoardStart + i. CutPieces raises this by as many bytes as it
  // erases, which keeps the offsets in `reads` valid.
  uint64_t fromBoardStart = 0;     // their place in the connection's stream from the board
  // Where each read from the board starts in that stream, when it came and the latest request
  // then: bytes outside frames are timed and owned by the read they came in.
  struct Read {
    uint64_t at;
    uint64_t timeNs;
    uint32_t latest;
  };
  std::deque<Read> reads;
};

// Collects requests and pieces in capture order, then has Finish check the result and group the
// pieces by request. It writes straight into the caller's session, which must outlive it and is
// only complete once Finish has returned true.
class SessionBuilder : public CaptureVisitor {
 public:
  SessionBuilder(std::optional<uint32_t> chosen, RecordedSession& session)
      : chosen_(chosen), session_(session) {}

  void OnInterface(const CapturedInterface& interface) override {
    if (interface.linkType == kLinkTypeUpperPdu) ++zelportInterfaces_;
    // Noted whatever the link type, so that Finish can tell a chosen interface that is absent from
    // one that is there but is no board.
    if (chosen_ && interface.index == *chosen_) {
      chosenSeen_ = true;
      chosenLinkType_ = interface.linkType;
    }
    // Only the first match starts the session. With interface 2 chosen, interfaces 0 and 1 stay
    // out even if they have its name, while a later interface 3 with that name joins.
    const bool starts = !started_ && interface.linkType == kLinkTypeUpperPdu &&
                        (chosen_ ? interface.index == *chosen_ : true);
    if (starts) {
      started_ = true;
      session_.location = interface.name;
      firstInterface_ = interface.index;
    } else if (started_ && interface.linkType == kLinkTypeUpperPdu && interface.name == session_.location) {
      // The same board opened again.
    } else {
      if (interface.linkType == kLinkTypeUpperPdu) ++otherBoards_;
      return;
    }
    // One bit per interface until it carries a packet; its state is made then.
    if (inSession_.size() <= interface.index) inSession_.resize(interface.index + 1, false);
    inSession_[interface.index] = true;
  }

  void OnPacket(const CapturedPacket& packet) override {
    ConnectionState* found = Connection(packet.interfaceIndex);
    if (found == nullptr) return;
    ConnectionState& connection = *found;
    ++packets_;
    if (packet.toBoard) {
      // One packet may complete no request or several; those it completes all take its time.
      connection.parser.Feed(packet.bytes, packet.length, connection.parsed);
      for (const sim::Request& request : connection.parsed) AddRequest(connection, packet, request);
      // Emptied after each packet, or its requests would be added again with the next one.
      connection.parsed.clear();
    } else {
      if (packet.length == 0) return;
      // The read is noted before its bytes are appended, because its start is the end of what is
      // held now: with fromBoardStart 100 and 20 bytes held, it begins at 120. CutPieces needs the
      // entry to time stray bytes.
      connection.reads.push_back(
          {connection.fromBoardStart + connection.fromBoard.size(), packet.timeNs, connection.latest});
      connection.fromBoard.insert(connection.fromBoard.end(), packet.bytes, packet.bytes + packet.length);
      CutPieces(connection, packet.timeNs, false);
    }
    lastTimeNs_ = packet.timeNs;
  }

  void OnDrops(uint32_t interfaceIndex, uint64_t count) override {
    // Losses on other boards' interfaces don't affect this replay. The size test comes first,
    // since the index may lie past the interfaces marked so far.
    if (interfaceIndex < inSession_.size() && inSession_[interfaceIndex]) session_.droppedRecords += count;
  }

  void OnCut(uint64_t offset) override {
    // A cut is no failure by itself: the requests before it are still replayed, and the offset is
    // kept for Finish's messages.
    session_.cut = true;
    cutAt_ = offset;
  }

  // Once one connection too many has been refused, Finish fails whatever follows, so the rest of
  // the capture need not be read.
  bool Done() const override { return tooManyConnections_; }

  // Call it once, after the capture has been read. It empties owners_, so a second call would
  // leave every request with zero pieces.
  bool Finish(std::string& error);

 private:
  // The state of a session interface's connection, made at its first packet; null for an
  // interface of another board, or once the session has too many connections.
  ConnectionState* Connection(uint32_t interfaceIndex);
  void AddRequest(ConnectionState& connection, const CapturedPacket& packet, const sim::Request& request);
  void CutPieces(ConnectionState& connection, uint64_t timeNs, bool atEnd);
  // Bytes outside frames, [from, to) of what the connection holds, cut where reads began.
  void AddStray(ConnectionState& connection, size_t from, size_t to);
  void AddPiece(ConnectionState& connection, uint32_t owner, uint64_t timeNs, const uint8_t* bytes,
                size_t length, bool frame);

  std::optional<uint32_t> chosen_;
  RecordedSession& session_;
  bool started_ = false;
  bool chosenSeen_ = false;
  uint16_t chosenLinkType_ = 0;
  uint32_t zelportInterfaces_ = 0;
  uint32_t firstInterface_ = 0;
  uint32_t otherBoards_ = 0;
  std::vector<bool> inSession_;  // by interface index: an interface of the session's board
  bool tooManyConnections_ = false;
  uint64_t cutAt_ = 0;
  uint64_t delaysHeld_ = 0;  // pieces whose recorded delay passed kLongestReplayDelay
  std::unordered_map<uint32_t, std::unique_ptr<ConnectionState>> connections_;
  // Each piece's request, parallel to session_.outputs until Finish sorts them.
  std::vector<uint32_t> owners_;
  uint64_t packets_ = 0;
  uint64_t lastTimeNs_ = 0;
};

ConnectionState* SessionBuilder::Connection(uint32_t interfaceIndex) {
  if (interfaceIndex >= inSession_.size() || !inSession_[interfaceIndex]) return nullptr;
  const auto found = connections_.find(interfaceIndex);
  if (found != connections_.end()) return found->second.get();
  // Tested only for an interface without state yet, so connections already open go on working at
  // the limit. With 16384 of them, the next new one is refused.
  if (connections_.size() >= kMostConnections) {
    tooManyConnections_ = true;
    return nullptr;
  }
  // Listed in the order of their first packets, which may differ from the order in which the
  // interfaces were described.
  session_.interfaces.push_back(interfaceIndex);
  return connections_.emplace(interfaceIndex, std::make_unique<ConnectionState>()).first->second.get();
}

void SessionBuilder::AddRequest(ConnectionState& connection, const CapturedPacket& packet,
                                const sim::Request& request) {
  RecordedRequest recorded;
  recorded.timeNs = packet.timeNs;
  // The cast can only lose bits when the session passes 4 GiB, and Finish refuses such a session
  // before any offset is used.
  recorded.bytesAt = static_cast<uint32_t>(session_.bytes.size());
  recorded.length = static_cast<uint16_t>(1 + request.payload.size());
  recorded.sequence = request.sequence;
  recorded.interfaceIndex = packet.interfaceIndex;
  // Command and payload lie side by side, so bytesAt and length together give the whole content by
  // which the replay matches requests. A request with 4 payload bytes has length 5.
  session_.bytes.push_back(request.command);
  session_.bytes.insert(session_.bytes.end(), request.payload.begin(), request.payload.end());
  const auto index = static_cast<uint32_t>(session_.requests.size());
  session_.requests.push_back(recorded);
  connection.recent[connection.recentCount++ % kRecentRequests] = index;
  connection.latest = index;
  // Kept apart from `latest`, so that snapshots stay with the stream's request while other
  // requests are sent during the stream.
  if (request.command == wire::START_AUTO || request.command == wire::STOP_AUTO)
    connection.streamOwner = index;
}

// Scans the held bytes with `at`, while `strayFrom` marks the end of the last good frame; whatever
// lies between the two goes out as stray bytes. A frame still incomplete stays held for the next
// read, unless `atEnd` says there is none.
void SessionBuilder::CutPieces(ConnectionState& connection, uint64_t timeNs, bool atEnd) {
  std::vector<uint8_t>& held = connection.fromBoard;
  size_t at = 0;
  size_t strayFrom = 0;
  while (at < held.size()) {
    if (held[at] != wire::kStx) {
      ++at;
      continue;
    }
    // The length field may not have arrived yet. Breaking here leaves `at` on the STX, so the scan
    // resumes there with the next read.
    if (held.size() - at < wire::kResponseHeaderSize) break;
    const size_t frameLength = wire::LoadBigEndian16(&held[at + 5]) + wire::kResponseOverhead;
    // A length field of FF FF would ask for more than 65535 bytes and hold back everything behind
    // it. Stepping over just the STX lets a real frame inside those bytes be found.
    if (frameLength > kLongestFrame) {
      ++at;  // a false start: its STX is noise
      continue;
    }
    if (held.size() - at < frameLength) break;
    if (held[at + frameLength - 1] != wire::kEtx) {
      // The receiver throws such a frame away; its bytes go out as they came.
      at += frameLength;
      // The whole length is skipped, so an STX inside the bad frame starts nothing. `strayFrom`
      // stays put, which makes these bytes part of the stray run around them.
      continue;
    }
    // The stray bytes before the frame go first: Finish keeps the order in which pieces were
    // added, and that must be the order of the stream.
    AddStray(connection, strayFrom, at);
    const uint8_t* frame = held.data() + at;
    const bool snapshot = frame[1] == wire::SNAPSHOT;
    // The fallback for a frame whose sequence number matches none of the recent requests, and for
    // snapshots before any START_AUTO or STOP_AUTO.
    uint32_t owner = connection.latest;
    if (snapshot && connection.streamOwner != kNone) owner = connection.streamOwner;
    if (!snapshot) {
      const uint16_t sequence = wire::LoadBigEndian16(frame + 2);
      const size_t looked = std::min(connection.recentCount, kRecentRequests);
      // Newest first, so a sequence number used twice finds the later request. After 70 requests,
      // back = 1 reads slot 69 % 64 = 5 and back = 64 reads slot 6, the oldest kept. Limiting
      // `looked` to recentCount keeps the subtraction from going below zero.
      for (size_t back = 1; back <= looked; ++back) {
        const uint32_t candidate = connection.recent[(connection.recentCount - back) % kRecentRequests];
        if (session_.requests[candidate].sequence == sequence) {
          owner = candidate;
          break;
        }
      }
    }
    AddPiece(connection, owner, timeNs, frame, frameLength, true);
    at += frameLength;
    strayFrom = at;
  }
  // At the end of the capture an unfinished frame can't be completed any more, so it goes out as
  // stray bytes.
  if (atEnd) at = held.size();
  AddStray(connection, strayFrom, at);
  // Only after AddStray, which reads from these bytes. With 30 bytes held and an unfinished frame
  // at 24, 24 are erased and the frame's STX becomes byte 0.
  held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(at));
  connection.fromBoardStart += at;
  // Reads wholly behind what is still held are done with; the one the held bytes start in stays.
  while (connection.reads.size() > 1 && connection.reads[1].at <= connection.fromBoardStart) {
    // With reads at 0, 10 and 20 and fromBoardStart 15, the read at 0 goes and the one at 10
    // stays, as byte 15 came in it.
    connection.reads.pop_front();
  }
}

// Splits the run at read boundaries, so each part gets its own read's time and owner. With reads
// at 0 and 10, a run from 6 to 14 becomes two pieces of 4 bytes.
void SessionBuilder::AddStray(ConnectionState& connection, size_t from, size_t to) {
  // Two frames back to back leave an empty run between them, which must not become a piece.
  if (from >= to) return;
  const uint64_t begin = connection.fromBoardStart + from;
  const uint64_t end = connection.fromBoardStart + to;
  for (size_t i = 0; i < connection.reads.size(); ++i) {
    const auto& read = connection.reads[i];
    // A read ends where the next begins; the last has no next one, so its end is left open and
    // `end` limits the piece.
    const uint64_t readEnd = i + 1 < connection.reads.size() ? connection.reads[i + 1].at : UINT64_MAX;
    const uint64_t pieceBegin = std::max(begin, read.at);
    const uint64_t pieceEnd = std::min(end, readEnd);
    if (pieceBegin >= pieceEnd) continue;
    AddPiece(connection, read.latest, read.timeNs,
             connection.fromBoard.data() + (pieceBegin - connection.fromBoardStart), pieceEnd - pieceBegin,
             false);
  }
}

void SessionBuilder::AddPiece(ConnectionState& /*connection*/, uint32_t owner, uint64_t timeNs,
                              const uint8_t* bytes, size_t length, bool frame) {
  // The command byte is looked at only in whole frames, since a stray piece can be a single byte.
  const bool snapshot = frame && bytes[1] == wire::SNAPSHOT;
  // No request had been sent on the connection yet, so there is nothing to time the piece against.
  // Its bytes are counted but not stored.
  if (owner == kNone) {
    session_.bytesLeftOut += length;
    return;
  }
  RecordedOutput output;
  const uint64_t sentNs = session_.requests[owner].timeNs;
  constexpr auto kLongestNs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestReplayDelay).count());
  // A piece stamped earlier than its request gets delay 0; the unsigned subtraction would
  // otherwise wrap to a huge value.
  output.delayNs = timeNs > sentNs ? timeNs - sentNs : 0;
  if (output.delayNs > kLongestNs) {
    output.delayNs = kLongestNs;
    ++delaysHeld_;
  }
  output.bytesAt = static_cast<uint32_t>(session_.bytes.size());
  output.length = static_cast<uint32_t>(length);
  // Replay rewrites the sequence number in pieces with this flag only, and Finish learns only from
  // them.
  output.answerFrame = frame && !snapshot;
  output.snapshot = snapshot;
  session_.bytes.insert(session_.bytes.end(), bytes, bytes + length);
  session_.outputs.push_back(output);
  // One owner for each output, pushed together: Finish pairs the two lists by position.
  owners_.push_back(owner);
}

bool SessionBuilder::Finish(std::string& error) {
  if (chosen_ && !chosenSeen_) {
    error = "the capture has no interface " + std::to_string(*chosen_) + " (it describes " +
            std::to_string(zelportInterfaces_ + otherBoards_) + ")";
    return false;
  }
  if (chosen_ && chosenLinkType_ != kLinkTypeUpperPdu) {
    error = "interface " + std::to_string(*chosen_) + " has link type " + std::to_string(chosenLinkType_) +
            ", not a zelport board (link type 252, exported PDU)";
    return false;
  }
  if (!started_) {
    error = "not a zelport capture: no interface has link type 252 (exported PDU)";
    return false;
  }
  if (tooManyConnections_) {
    error = "the capture opens the board " +
            (session_.location.empty() ? std::string("of its first interface") : "at " + session_.location) +
            " more than " + std::to_string(kMostConnections) +
            " times; a replay takes at most that many (cut the capture into parts)";
    return false;
  }
  // Must come before the pieces are counted, as it can add some. The map's order is arbitrary, but
  // that does no harm: a piece's owner is a request of its own connection, so each request's
  // pieces still keep their order.
  for (auto& [index, connection] : connections_) {
    CutPieces(*connection, lastTimeNs_, true);
  }
  if (session_.requests.empty()) {
    error = "the capture holds no request to the board at " +
            (session_.location.empty() ? std::string("its first interface") : session_.location) +
            (session_.cut ? " before it was cut short at byte " + std::to_string(cutAt_) : std::string());
    return false;
  }
  // Every bytesAt is 32 bits wide, so this test has to pass before any of them is used below.
  if (session_.bytes.size() > UINT32_MAX) {
    error = "the capture is too large to replay (more than 4 GiB of board traffic)";
    return false;
  }

  // Each request's pieces together, in the order they came.
  std::vector<uint32_t> counts(session_.requests.size() + 1, 0);
  // A counting sort. With three requests and owners 0, 2, 0, the counts are 0, 2, 0, 1 and their
  // running sums 0, 2, 2, 3: request 0 has two pieces from 0, request 1 none, and request 2 one
  // from 2.
  for (uint32_t owner : owners_) ++counts[owner + 1];
  for (size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
  for (size_t i = 0; i < session_.requests.size(); ++i) {
    session_.requests[i].firstOutput = counts[i];
    session_.requests[i].outputCount = counts[i + 1] - counts[i];
  }
  std::vector<RecordedOutput> sorted(session_.outputs.size());
  // Each start now serves as a write position and moves on, so firstOutput had to be read before.
  // Going through the pieces in order keeps each request's own in theirs.
  for (size_t i = 0; i < owners_.size(); ++i) sorted[counts[owners_[i]]++] = session_.outputs[i];
  session_.outputs = std::move(sorted);
  owners_.clear();
  owners_.shrink_to_fit();

  // The image learns from each request's own answer: the first whole answer frame with its
  // command and sequence number.
  for (const RecordedRequest& request : session_.requests) {
    const uint8_t* sent = session_.bytes.data() + request.bytesAt;
    for (uint32_t i = 0; i < request.outputCount; ++i) {
      const RecordedOutput& output = session_.outputs[request.firstOutput + i];
      const uint8_t* frame = session_.bytes.data() + output.bytesAt;
      // The flag is tested first because a stray piece may be too short to have a command and a
      // sequence number.
      if (!output.answerFrame || frame[1] != sent[0] ||
          wire::LoadBigEndian16(frame + 2) != request.sequence) {
        continue;
      }
      const size_t bodyLength = wire::LoadBigEndian16(frame + 5);
      session_.image.Learn(sent[0], {sent + 1, request.length - 1u},
                           {frame + wire::kResponseHeaderSize, bodyLength});
      // A repeated answer to the same request is replayed but not learned from.
      break;
    }
  }

  if (otherBoards_ != 0) {
    session_.notes.push_back("the capture holds " + std::to_string(otherBoards_ + 1) + " boards; replaying " +
                             (session_.location.empty() ? "interface" : session_.location) + " (interface " +
                             std::to_string(firstInterface_) + "); --interface N picks another");
  }
  if (session_.cut) {
    session_.notes.push_back("the capture was cut short at byte " + std::to_string(cutAt_) +
                             " (inside a block, as when the disk filled while recording); replaying the " +
                             std::to_string(session_.requests.size()) + " requests before the cut");
  }
  if (delaysHeld_ != 0) {
    session_.notes.push_back(std::to_string(delaysHeld_) + " pieces of what the board sent came more than " +
                             std::to_string(kLongestReplayDelay.count()) +
                             " hours after their request; the replay sends them at that delay");
  }
  if (session_.droppedRecords != 0) {
    session_.notes.push_back("the capture says " + std::to_string(session_.droppedRecords) +
                             " records of this board were lost while recording; the replay may differ there");
  }
  return true;
}

}  // namespace

// Rebuilds the frame from the stored parts, in the layout ReplayAnswers::DivergenceText uses for
// the live request, so the two can be compared byte by byte. `index` must be below
// requests.size().
std::string RecordedSession::RequestText(uint32_t index) const {
  const RecordedRequest& request = requests[index];
  std::string text;
  char hex[4];
  auto add = [&](uint8_t byte) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    if (!text.empty()) text += ' ';
    text += hex;
  };
  const uint8_t* sent = bytes.data() + request.bytesAt;
  // The stored length includes the command byte, but the frame's length field counts the payload
  // alone.
  const uint16_t payload = static_cast<uint16_t>(request.length - 1);
  add(wire::kStx);
  add(sent[0]);
  add(static_cast<uint8_t>(request.sequence >> 8));
  add(static_cast<uint8_t>(request.sequence));
  add(static_cast<uint8_t>(payload >> 8));
  add(static_cast<uint8_t>(payload));
  for (uint16_t i = 0; i < payload; ++i) add(sent[1 + i]);
  add(wire::kEtx);
  return text;
}

bool LoadSession(CaptureSource& source, std::optional<uint32_t> interfaceIndex, RecordedSession& session,
                 std::string& error) {
  // Clears whatever an earlier load left. After a failure the session may be partly filled and
  // must not be replayed.
  session = RecordedSession{};
  SessionBuilder builder(interfaceIndex, session);
  if (!ReadCapture(source, builder, error)) return false;
  return builder.Finish(error);
}

bool LoadSessionFile(const std::string& path, std::optional<uint32_t> interfaceIndex,
                     RecordedSession& session, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  FileSource source(file);
  const bool loaded = LoadSession(source, interfaceIndex, session, error);
  // Closed on success and failure alike; the session has its own copies of the bytes it needs.
  std::fclose(file);
  if (!loaded) error = path + ": " + error;
  return loaded;
}

}  // namespace zel::replay
