// SPDX-License-Identifier: MIT
// The virtual board's end of its line, whatever carries the bytes: a pseudo-terminal whose slave
// side is the serial port the library opens (pseudo_terminal_line_linux.cpp), or a TCP port that
// one client at a time connects to (tcp_line.cpp, every platform). The board's serving thread
// waits on the line, reads requests from it and writes answers to it, and knows nothing else of
// it.
//
// Someone "holds" the line while the slave is open or a client is connected. The serving thread
// notices a holder leaving (it then drops what it has not written) and a new one coming.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zel::sim {

// Which face the board shows. A TCP face listens on host:port (port 0: any free port, kept
// across Stop and Start so that the board stays where it was); "127.0.0.1" keeps it to this
// machine.
struct BoardFace {
  enum class Kind { PseudoTerminal, Tcp };
  Kind kind = Kind::PseudoTerminal;
  std::string host = "127.0.0.1";
  uint16_t port = 0;
};

// The face a board gets when none is asked for: a pseudo-terminal where the system has them,
// a loopback TCP port elsewhere (Windows).
BoardFace DefaultBoardFace();

class BoardLine {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~BoardLine() = default;

  // Makes the line (a new pseudo-terminal; a listening socket). False, with the reason in
  // `error`, when it cannot be made.
  virtual bool Open(std::string& error) = 0;
  // Closes the line and lets go of its holder, as pulling the cable would.
  virtual void Close() = 0;
  // What the library opens: "/dev/pts/5", "socket://127.0.0.1:40123".
  virtual std::string Location() const = 0;
  // Whether the line counts as held before anything happened: a new pseudo-terminal keeps what is
  // written for its first opener, a TCP port has nobody to write to.
  virtual bool HeldAtStart() const = 0;

  // Waits until bytes can be read, room to write came (only when `wantWrite`), a holder came or
  // went, Wake was called, or `until` passed (nothing: no time limit). `held` is what the caller
  // last saw of Held(). True when bytes (or a holder's leaving) can be read now.
  virtual bool Wait(std::optional<Clock::time_point> until, bool wantWrite, bool held) = 0;
  // Whether someone holds the line, as of the last Wait or Read.
  virtual bool Held() const = 0;
  // The bytes there now (at most capacity); 0 when none are.
  virtual size_t Read(uint8_t* buffer, size_t capacity) = 0;
  // Writes what fits now: how many bytes went; 0 when the line is full; -1 when nobody can take
  // them any more.
  virtual ptrdiff_t Write(const uint8_t* bytes, size_t length) = 0;
  // Ends a Wait from any thread, also while the line is closed.
  virtual void Wake() = 0;
};

// Nothing where the system has no pseudo-terminals.
std::unique_ptr<BoardLine> MakePseudoTerminalLine();
std::unique_ptr<BoardLine> MakeTcpLine(const BoardFace& face);

}  // namespace zel::sim
