// SPDX-License-Identifier: MIT
// The control channel of zelsim: line commands that script a running virtual board from another
// process, in particular from a Windows test program under wine, which reaches the board's
// pseudo-terminal only as a COM port and so cannot call VirtualBoard directly.
//
// Transport: two named pipes (FIFOs). Commands are read from PATH, one per line; each gets one
// reply line on PATH.reply, "ok[ values]" or "error <reason>", in order. A line longer than
// kLongestControlLine (4 KiB) is answered "error line longer than 4096 bytes" and skipped; an error
// repeats at most kQuotedBytes of what the client sent. One client at a time
// opens PATH for writing and PATH.reply for reading, in either order; it starts with
// "ping TOKEN" and reads replies until "ok TOKEN", which skips any reply an earlier client left.
// Replies are never reordered or cut; a client that falls far behind loses the oldest replies
// not yet in the FIFO, whole, never the newest (pending_replies.h), and resyncs with "ping TOKEN".
//
// Commands (numbers decimal or 0x-hexadecimal, byte strings as plain hexadecimal):
//   ping [TOKEN]                      ok [TOKEN]
//   fault KIND [key=value ...]        queue a fault for the next request; KIND is none, silent,
//                                     delay, other-sequence, other-command, result-code,
//                                     malformed, bad-etx, noise, split or hang-up; keys: ms,
//                                     delta, command, code, status, noise, trailing, and
//                                     late=CMD:SEQ[:BODY] which appends an answer frame for the
//                                     request with that sequence number to the noise
//   clear-script                      drop the queued faults
//   requests                          ok N CMD:SEQ ...  (every request received, oldest first)
//   clear-requests                    forget the requests received
//   wait-requests N MS                ok once N requests were received, error after MS ms
//   word ADDR / set-word ADDR VALUE   read / write the memory word at an even address
//   protect I / set-protect I HEX16   read / write protect entry I (8 bytes)
//   auto                              ok RUNNING INTERVAL
//   resets                            ok N  (writes of 1 to the chip reset address)
//   snapshot                          send one SNAPSHOT frame now
//   unplug                            close the master side, as pulling the cable would; the
//                                     board's link, if it has one, is removed
//   plug                              ok PATH: serve again on a new pseudo-terminal (firmware
//                                     state kept); the board's link, if it has one, follows
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "control_lines.h"
#include "virtual_board.h"

namespace zel::sim {

// Runs one command line against the board and returns its reply line (without the line feed).
// `link`, when not empty, is a symbolic link that `plug` points at the board's new slave path.
std::string RunControlCommand(VirtualBoard& board, std::string_view line, const std::string& link = {});
// The same for a line as a splitter cut it: a line past the bound gets its error here.
std::string ReplyTo(VirtualBoard& board, const ControlLine& line, const std::string& link = {});

// Makes `link` a symbolic link to `target`, replacing whatever link was there in one step (an
// opener never finds it missing). False when it cannot be made.
bool PointLinkAt(const std::string& link, const std::string& target);
// Removes the link; one already gone is no error.
void RemoveLink(const std::string& link);

class ControlChannel {
 public:
  // `link`: see RunControlCommand.
  ControlChannel(VirtualBoard& board, std::string path, std::string link = {});
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Makes the two FIFOs (an existing FIFO is used as it is) and starts serving. False, with the
  // reason in `error`, when a FIFO cannot be made.
  bool Start(std::string& error);
  // Stops serving and removes the FIFOs this channel made.
  void Stop();

 private:
  void Serve();

  VirtualBoard& board_;
  std::string commandPath_;
  std::string replyPath_;
  std::string link_;
  bool madeCommand_ = false;
  bool madeReply_ = false;
  int wakeRead_ = -1;  // a pipe that ends the serving thread's waits when Stop is called
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zel::sim
