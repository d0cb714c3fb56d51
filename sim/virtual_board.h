// SPDX-License-Identifier: MIT
// The virtual board: the board's firmware behaviour served on a line (board_line.h): the master
// side of a pseudo-terminal, or a TCP port for the library's socket:// locations. Tests run it
// in-process; zelsim runs it as a program. Faults can be scripted
// per request, and the latest requests received are kept so tests can assert what was sent.
//
// Firmware model:
// - 9216 bytes of chip memory; the word at even address A is mem[A] | mem[A + 1] << 8, and
//   READ_WORD answers it big-endian. READ_DATA/WRITE_DATA move raw bytes in memory order.
// - A refused request (bad address, byte count, index, interval, payload length or an unknown
//   command) is answered with result code 0 and no data, and changes nothing.
// - WRITE_WORD of 1 to 0x3F00 counts a chip reset; memory is left as it was.
// - START_AUTO (interval 8-800, taken as milliseconds) starts or restarts the stream, also
//   while it runs; STOP_AUTO always succeeds. Device status bit 0 is set in every frame while
//   the stream runs (the START_AUTO answer has it, the STOP_AUTO answer has not).
//
// Transport: one serving thread writes answers and snapshots in the order they come due, each
// frame whole, so a late answer never holds back the answers to later requests. Requests are
// found by their length field after skipping bytes before an STX; a frame whose rest has not come
// 100 ms after its last byte is given up. While nobody holds the line (the slave is not open, no
// client is connected), answers not yet written are dropped and nothing more is written; what was
// written to a slave and not read stays in it until the next opener flushes it, as the library
// does on every open. The thread sleeps until someone holds the line again (no polling).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board_line.h"
#include "wire_format.h"

namespace zel::sim {

class AnswerSource;

struct BoardOptions {
  // The three GET_VERSION data bytes; the library reads byte0 | (byte1 & 0x0F) << 8.
  std::array<uint8_t, 3> versionBytes{0x23, 0x01, 0x00};  // firmware version 0x123
  uint16_t identityWord = 0x0001;                         // the word at 0x3F02; board id = low 2 bits
  // Fill memory with a recognisable pattern instead of zeros: every word holds its own address
  // (Word(A) == A, so byte A is the address's low 8 bits and byte A + 1 its high 8 bits), and
  // every byte of protect entry i is i.
  bool patternMemory = false;
  // When set, every answer comes from this source instead of the firmware (answer_source.h).
  std::shared_ptr<AnswerSource> answers{};
};

// One thing to do differently when answering a request. Scripted faults are queued and each
// applies to the next request received (first in, first out); requests without a scripted fault
// are answered normally.
//
// The request itself is carried out for every kind except ResultCode (the board refused it) and
// HangUp (the board is gone); the other kinds only change or withhold the answer. `delay`,
// `deviceStatus`, `trailing` and `body` apply to whatever kind they come with.
struct Fault {
  enum class Kind {
    None,           // answer normally (useful as a placeholder in a script)
    Silent,         // never answer (the `trailing` bytes, if any, are still written)
    Delay,          // answer after delay (any kind with a delay above 0 is late too)
    OtherSequence,  // answer with sequence + sequenceDelta
    OtherCommand,   // answer with command code `command`
    ResultCode,     // answer with result code `resultCode` and no data
    Malformed,      // answer with one data byte too many (READ_DATA: 769 data bytes, above the
                    // most an answer may carry, so that it is malformed whatever was asked)
    BadEtx,         // last byte of the answer is not ETX (it is 0xEE)
    Noise,          // write `noise` before the answer (a few bytes without STX when empty)
    Split,          // write the answer one byte at a time, `splitGap` apart
    HangUp,         // close the master side instead of answering, as an unplug would
    NextSession,    // keep the answer until the line was closed and opened again, then write it
                    // just before the answer to the next request with the same command: the late
                    // answer of a session that gave up, arriving in the next one
  };
  Kind kind = Kind::None;
  std::chrono::milliseconds delay{0};
  int16_t sequenceDelta = 1;
  uint8_t command = 0;
  uint8_t resultCode = 0;
  std::vector<uint8_t> noise{};
  // Optional override of the answer's device status byte (-1: the board's own).
  int deviceStatus = -1;
  // Extra raw bytes written after the answer (e.g. a second, late answer or noise between frames).
  std::vector<uint8_t> trailing{};
  // Pause between the single-byte writes of a Split answer.
  std::chrono::microseconds splitGap{200};
  // Replaces the answer's body (result code and data) when set, e.g. a READ_DATA answer that
  // carries another number of bytes than asked.
  std::optional<std::vector<uint8_t>> body{};
};

// A request as the board received it.
struct Request {
  uint8_t command = 0;
  uint16_t sequence = 0;
  std::vector<uint8_t> payload;
};

class VirtualBoard {
 public:
  explicit VirtualBoard(BoardOptions options = {}, BoardFace face = DefaultBoardFace());
  // A board on a line made elsewhere (a test's line that steps through a holder's comings and
  // goings); null stands for a face this system does not have.
  VirtualBoard(BoardOptions options, std::unique_ptr<BoardLine> line);
  ~VirtualBoard();
  VirtualBoard(const VirtualBoard&) = delete;
  VirtualBoard& operator=(const VirtualBoard&) = delete;

  // Opens the line and starts serving. False (with the reason in `error`) when the line could not
  // be made. True at once while already serving; after Stop() or a HangUp it makes a new
  // pseudo-terminal (a new slave path) or listens again on the same TCP port, and keeps the
  // firmware state.
  bool Start();
  bool Start(std::string& error);
  // Stops serving and closes the master side; prompt, joins the serving thread.
  void Stop();
  // The location that the library opens, e.g. "/dev/pts/5" or "socket://127.0.0.1:40123"; empty
  // once the board stopped or was unplugged (the system may give the path to another program),
  // until it starts again.
  std::string Location() const;
  // The same: the slave path of a pseudo-terminal face.
  std::string SlavePath() const;

  // Fault scripting.
  void Script(Fault fault);
  void ClearScript();

  // The requests received so far, oldest first: the latest kRequestHistory of them, so that a
  // board serving for days keeps its memory flat.
  static constexpr size_t kRequestHistory = 1000;
  std::vector<Request> Requests() const;
  void ClearRequests();
  // Waits until the history holds at least `count` requests (at most kRequestHistory) or the
  // timeout passed; true on success.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Ends every WaitForRequests now and makes later ones return false at once: a program that is
  // stopping calls it first, so that no control client's wait keeps it running.
  void EndWaits();

  // Firmware state (thread-safe).
  // The word at an even memory address or at 0x3F02 (the identity word), as READ_WORD returns it;
  // 0 elsewhere. SetWord writes the same places and ignores any other address.
  uint16_t Word(uint16_t address) const;
  void SetWord(uint16_t address, uint16_t value);
  std::array<uint8_t, 8> ProtectEntry(uint8_t index) const;
  void SetProtectEntry(uint8_t index, const std::array<uint8_t, 8>& entry);
  bool AutoTransferRunning() const;
  uint16_t AutoTransferInterval() const;
  uint32_t ResetCount() const;  // writes of 1 to 0x3F00
  // Sends one SNAPSHOT frame now, whatever the auto transfer state (tests use it to be exact).
  void PushSnapshot();
  // How many SNAPSHOT frames were made so far. They are numbered from 1 (the number is also the
  // low 16 bits of the frame's sequence field), so this is the number of the latest one.
  uint32_t SnapshotCount() const;
  // True while the board serves its line (false before Start, after Stop and HangUp).
  bool Serving() const;
  // How many times the board saw its holder leave (the slave closed by everyone who had it open,
  // a client disconnected), so tests can wait for a close to have reached the board.
  uint32_t SlaveCloseCount() const;

  // The body of snapshot number n, which changes a few bytes at a time as a running chip's
  // would: GM holds n (little-endian) in its first 4 bytes and again in its last 4, two slow
  // counters at 0x40 (n / 8 and n / 2048), and one inverted byte that steps through the 64
  // places 0x100, 0x104, ... 0x1FC; every other GM byte i holds i & 0xFF. MFR is n as an 8-byte
  // big-endian number. Every snapshot differs from the one before, and a GM made of the start of
  // one snapshot and the end of another is never whole.
  static std::array<uint8_t, wire::kSnapshotSize> SnapshotBody(uint32_t number);
  // True when 512 GM bytes are exactly the GM of the snapshot their first 4 bytes name.
  static bool IsWholeGM(const uint8_t* gm);
  // The snapshot number that 8 MFR bytes carry (its low 32 bits).
  static uint32_t SnapshotNumberOfMFR(const uint8_t* mfr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::sim
