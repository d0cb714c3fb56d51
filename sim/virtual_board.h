// The virtual board: the board's firmware behaviour served on the master side of a
// pseudo-terminal. Tests run it in-process; zelsim runs it as a program. Faults can be scripted
// per request, and every request received is kept so tests can assert what was sent.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel::sim {

struct BoardOptions {
  // The three GET_VERSION data bytes; the library reads byte0 | (byte1 & 0x0F) << 8.
  std::array<uint8_t, 3> versionBytes{0x23, 0x01, 0x00};  // firmware version 0x123
  uint16_t identityWord = 0x0001;                          // the word at 0x3F02; board id = low 2 bits
  bool patternMemory = false;  // fill memory with a recognisable pattern instead of zeros
};

// One thing to do differently when answering a request. Scripted faults are queued and each
// applies to the next request received (first in, first out); requests without a scripted fault
// are answered normally.
struct Fault {
  enum class Kind {
    None,            // answer normally (useful as a placeholder in a script)
    Silent,          // never answer
    Delay,           // answer after delay
    OtherSequence,   // answer with sequence + sequenceDelta
    OtherCommand,    // answer with command code `command`
    ResultCode,      // answer with result code `resultCode` and no data
    Malformed,       // answer with one data byte too many
    BadEtx,          // last byte of the answer is not ETX
    Noise,           // write `noise` before the answer
    Split,           // write the answer one byte at a time
    HangUp,          // close the master side instead of answering, as an unplug would
  };
  Kind kind = Kind::None;
  std::chrono::milliseconds delay{0};
  int16_t sequenceDelta = 1;
  uint8_t command = 0;
  uint8_t resultCode = 0;
  std::vector<uint8_t> noise;
  // Optional override of the answer's device status byte (-1: the board's own).
  int deviceStatus = -1;
  // Extra raw bytes written after the answer (e.g. a second, late answer or noise between frames).
  std::vector<uint8_t> trailing;
};

// A request as the board received it.
struct Request {
  uint8_t command = 0;
  uint16_t sequence = 0;
  std::vector<uint8_t> payload;
};

class VirtualBoard {
 public:
  explicit VirtualBoard(BoardOptions options = {});
  ~VirtualBoard();
  VirtualBoard(const VirtualBoard&) = delete;
  VirtualBoard& operator=(const VirtualBoard&) = delete;

  // Opens the pseudo-terminal and starts serving. False when no pseudo-terminal could be made.
  bool Start();
  // Stops serving and closes the master side.
  void Stop();
  // The slave path that the library opens, e.g. "/dev/pts/5".
  std::string SlavePath() const;

  // Fault scripting.
  void Script(Fault fault);
  void ClearScript();

  // The requests received so far, oldest first.
  std::vector<Request> Requests() const;
  void ClearRequests();
  // Waits until at least `count` requests were received or the timeout passed; true on success.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  // Firmware state (thread-safe).
  uint16_t Word(uint16_t address) const;        // memory word at an even address, as the board returns it
  void SetWord(uint16_t address, uint16_t value);
  std::array<uint8_t, 8> ProtectEntry(uint8_t index) const;
  void SetProtectEntry(uint8_t index, const std::array<uint8_t, 8>& entry);
  bool AutoTransferRunning() const;
  uint16_t AutoTransferInterval() const;
  uint32_t ResetCount() const;  // writes of 1 to 0x3F00
  // Sends one SNAPSHOT frame now, whatever the auto transfer state (tests use it to be exact).
  void PushSnapshot();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::sim
