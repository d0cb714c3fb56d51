// SPDX-License-Identifier: MIT
// What zelctl needs from the operating system, with one implementation per platform
// (platform_posix.cpp, platform_win32.cpp): the terminal, Ctrl-C, its own environment, binary
// standard streams, and the reason a serial device or a network location cannot be opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelctl {

// --- terminal ---
bool IsTerminal(FILE* stream);
// Rows and columns of the terminal behind stdout; nothing when it is not a terminal.
struct TerminalSize {
  int rows = 0;
  int columns = 0;
};
std::optional<TerminalSize> StdoutTerminalSize();
// Makes the console understand ANSI sequences (Windows 10 and later); true when it does.
bool EnableAnsiOutput();
// Standard input and output carry raw bytes (no newline translation on Windows).
void UseBinaryStdio();
// Writing into a pipe whose reader has gone fails the write instead of ending the process, so
// that zelctl can end on its own terms.
void SurviveClosedOutput();
// True when stdout is a pipe whose reader has gone (`zelctl read 0 4608 | head` after head ended).
bool StdoutReaderGone();

// --- installed documents ---
// Where the packages put one of zelport's documents ("lab.md"), as a path a person can open:
// an install's share/doc/zelport/ beside zelctl's bin/, Debian's /usr/share/doc/zelport-tools/
// (NAME.gz there when Debian compressed it),
// the Windows zip's doc\ folder; the source tree's docs/ when none of them holds it.
std::string InstalledDocument(const std::string& name);

// --- environment of zelctl's own process ---
void SetEnvironment(const char* name, const std::string& value);

// --- Ctrl-C ---
// While one exists, Ctrl-C (and SIGTERM) only set the stop flag, and a closed output pipe shows
// as a failed write instead of ending the process. The previous handling comes back afterwards.
class StopSignalScope {
 public:
  StopSignalScope();
  ~StopSignalScope();
  StopSignalScope(const StopSignalScope&) = delete;
  StopSignalScope& operator=(const StopSignalScope&) = delete;

  static bool StopRequested();
};

// --- the events library ---
enum class EventWait { kReady, kTimedOut, kStopped };
// Waits until the events descriptor (ZelEventsDescriptor's) is ready, Ctrl-C arrives (while a
// StopSignalScope exists), or timeoutMs passes (negative: no limit). A Ctrl-C that comes just
// before the wait ends it all the same.
EventWait WaitForEvents(intptr_t descriptor, int timeoutMs);

// --- serial devices ---
// The form of a location the system opens: on Windows a bare COM name ("COM11") becomes
// "\\.\COM11", since COM10 and above open only through the device namespace.
std::string OpenableLocation(const std::string& location);
// A location as a person reads it: "\\.\COM11" shows as "COM11".
std::string DisplayedLocation(const std::string& location);
// Why the device at `location` cannot be opened as a board's serial port, in words ("no such
// file", "permission denied ..."), found by trying the open the library makes; nothing when the
// system sees no reason (the device opens, so the board itself must have failed).
std::optional<std::string> WhyDeviceWontOpen(const std::string& location);

// --- network locations ---
// Why HOST:PORT cannot be reached over TCP, in words ("HOST:PORT refused the connection", "the
// name HOST does not resolve", ...), found by looking the name up and connecting as the library
// does, both within timeoutMs together; nothing when a connection is made.
std::optional<std::string> WhyPeerWontConnect(const std::string& host, uint16_t port, uint32_t timeoutMs);

// --- help ---
// Whether `man zelctl` exists here (not on Windows), so that hints never name a missing command.
bool ManualPagesInstalled();

// --- the virtual board ---
// An in-process virtual board (--sim, demo): a pseudo-terminal on Linux, a loopback TCP port on
// Windows; it stops when destroyed.
class InProcessBoard {
 public:
  virtual ~InProcessBoard() = default;
  virtual std::string Location() const = 0;
};
// Every word of its memory holds its own address, as zelsim's. Nothing, with the reason in
// `error`, when it cannot start.
std::unique_ptr<InProcessBoard> StartInProcessBoard(std::string& error);

// A virtual board that replays a capture (zelctl replay), as zelsim --replay does.
class InProcessReplay : public InProcessBoard {
 public:
  // Whether the requests so far all followed the capture, and the account of it in words. A run
  // that made no requests did not follow it.
  virtual bool Followed(std::string& account) const = 0;
};
// Loads the capture and starts serving it. Nothing, with the reason in `error`, when the capture
// is refused or no board can run here. `notes` gets what a user should know about the capture.
std::unique_ptr<InProcessReplay> StartInProcessReplay(const std::string& capture,
                                                      std::vector<std::string>& notes, std::string& error);

// --- other programs ---
// Runs argv[0] (looked up in PATH) with zelctl's environment and waits for it. Ctrl-C reaches the
// program and does not end zelctl. Its exit status (128 + N when signal N ended it), or -1 with
// the reason in `error` when it could not be started (not found, not executable).
int RunProgram(const std::vector<std::string>& argv, std::string& error);

}  // namespace zelctl
