// SPDX-License-Identifier: MIT
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform.h"
#include "tool_internals.h"
#include "virtual_board.h"

namespace zelctl {

bool IsTerminal(FILE* stream) {
  DWORD mode = 0;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

std::optional<TerminalSize> StdoutTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!IsTerminal(stdout) || !GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return std::nullopt;
  }
  return TerminalSize{info.srWindow.Bottom - info.srWindow.Top + 1,
                      info.srWindow.Right - info.srWindow.Left + 1};
}

bool EnableAnsiOutput() {
  // Windows 10 and later draw ANSI sequences once asked to; older consoles refuse the mode and
  // get plain text. Some consoles take the mode and still show the sequences as text, so a
  // sequence that draws nothing is written once: where it moved the cursor it was shown, and it
  // is wiped again and the mode given back.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return false;
  if (SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) return false;
  std::fflush(stdout);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  CONSOLE_SCREEN_BUFFER_INFO after{};
  static constexpr char kProbe[] = "\x1b[0m";
  DWORD written = 0;
  if (!GetConsoleScreenBufferInfo(out, &before) ||
      !WriteConsoleA(out, kProbe, sizeof kProbe - 1, &written, nullptr) ||
      !GetConsoleScreenBufferInfo(out, &after)) {
    SetConsoleMode(out, mode);
    return false;
  }
  if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
      after.dwCursorPosition.Y == before.dwCursorPosition.Y) {
    return true;
  }
  static constexpr char kBlank[] = "    ";
  SetConsoleCursorPosition(out, before.dwCursorPosition);
  WriteConsoleA(out, kBlank, sizeof kBlank - 1, &written, nullptr);
  SetConsoleCursorPosition(out, before.dwCursorPosition);
  SetConsoleMode(out, mode);
  return false;
}

void UseBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// Windows has no SIGPIPE: a write into a closed pipe fails by itself.
void SurviveClosedOutput() {}

bool StdoutReaderGone() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == INVALID_HANDLE_VALUE || GetFileType(output) != FILE_TYPE_PIPE) return false;
  DWORD written = 0;
  if (WriteFile(output, "", 0, &written, nullptr)) return false;
  const DWORD error = GetLastError();
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

void SetEnvironment(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

namespace {

std::atomic<bool> stopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    stopRequested.store(true, std::memory_order_relaxed);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

StopSignalScope::StopSignalScope() {
  stopRequested.store(false);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopSignalScope::~StopSignalScope() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool StopSignalScope::StopRequested() { return stopRequested.load(std::memory_order_relaxed); }

EventWait WaitForEvents(intptr_t descriptor, int timeoutMs) {
  // The console's Ctrl-C handler only sets the flag, so the wait looks at it every 100 ms.
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (StopSignalScope::StopRequested()) return EventWait::kStopped;
    DWORD slice = 100;
    if (timeoutMs >= 0) {
      const ULONGLONG spent = GetTickCount64() - start;
      if (spent >= static_cast<ULONGLONG>(timeoutMs)) return EventWait::kTimedOut;
      slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, static_cast<ULONGLONG>(timeoutMs) - spent));
    }
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(descriptor), slice) == WAIT_OBJECT_0)
      return EventWait::kReady;
  }
}

std::string OpenableLocation(const std::string& location) {
  if (location.size() < 4 || _strnicmp(location.c_str(), "COM", 3) != 0) return location;
  for (size_t i = 3; i < location.size(); ++i) {
    if (location[i] < '0' || location[i] > '9') return location;
  }
  return "\\\\.\\" + location;
}

std::string DisplayedLocation(const std::string& location) {
  return location.starts_with("\\\\.\\") ? location.substr(4) : location;
}

std::optional<std::string> WhyDeviceWontOpen(const std::string& location) {
  const std::string path = OpenableLocation(location);
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return "no such port (is the board plugged in? Device Manager lists the COM ports)";
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION: return "in use by another program";
      default: return "Windows error " + std::to_string(GetLastError());
    }
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool serial = GetCommState(file, &dcb) != 0;
  CloseHandle(file);
  if (!serial) return "not a serial port";
  return std::nullopt;
}

namespace {

// The words for a failed connection: one line per reason Winsock gives; any other reason is its
// number. A connection that got no reply is reported with the library's bound, the time an open
// waits before it gives up.
std::string ConnectFailure(int error, const std::string& place) {
  switch (error) {
    case WSAECONNREFUSED: return place + " refused the connection (nothing accepts connections on that port)";
    case WSAETIMEDOUT:
      return "no reply from " + place + " within " + std::to_string(zel::kConnectBoundMs / 1000) + " s";
    case WSAEHOSTUNREACH: return "no route to the host of " + place;
    case WSAENETUNREACH: return "the network of " + place + " cannot be reached";
    default: return "cannot connect to " + place + ": Winsock error " + std::to_string(error);
  }
}

// 0 when a connection to the address was made within timeoutMs, else the Winsock reason.
int TryConnect(const addrinfo& address, long timeoutMs) {
  const SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  int error = connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0 ? 0 : WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, nullptr, &writable, &failed, &wait) <= 0) {
      error = WSAETIMEDOUT;
    } else {
      int length = sizeof error;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        error = WSAGetLastError();
    }
  }
  closesocket(s);
  return error;
}

}  // namespace

std::optional<std::string> WhyPeerWontConnect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  const std::string place = host + ":" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return "Winsock could not be started";
  std::optional<std::string> why;
  // The library's own bounded lookup: getaddrinfo alone may wait on a resolver for many seconds.
  addrinfo* found = zel::LookUpAddresses(host.c_str(), port, timeoutMs);
  if (found == nullptr) {
    why = "the name " + host + " does not resolve (within " + std::to_string(zel::kConnectBoundMs / 1000) +
          " s)";
  } else {
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int error =
          left.count() > 0 ? TryConnect(*address, static_cast<long>(left.count())) : WSAETIMEDOUT;
      if (error == 0) {
        why.reset();
        break;
      }
      if (!why) why = ConnectFailure(error, place);  // the first address's reason
    }
    freeaddrinfo(found);
  }
  WSACleanup();
  return why;
}

namespace {

// Windows has no pseudo-terminals: the board listens on a free loopback port, and the library
// reaches it as socket://127.0.0.1:PORT like any board on the network.
class LoopbackBoard final : public InProcessBoard {
 public:
  explicit LoopbackBoard(zel::sim::BoardOptions options)
      : board_(options, {.kind = zel::sim::BoardFace::Kind::Tcp, .host = "127.0.0.1", .port = 0}) {}
  ~LoopbackBoard() override { board_.Stop(); }
  bool Start(std::string& error) { return board_.Start(error); }
  std::string Location() const override { return board_.Location(); }

 private:
  zel::sim::VirtualBoard board_;
};

}  // namespace

std::unique_ptr<InProcessBoard> StartInProcessBoard(std::string& error) {
  zel::sim::BoardOptions options;
  // Every word holds its own address, so what zelctl shows can be checked by eye.
  options.patternMemory = true;
  auto board = std::make_unique<LoopbackBoard>(options);
  std::string why;
  if (!board->Start(why)) {
    error = "the virtual board could not start: " + why;
    return nullptr;
  }
  return board;
}

bool ManualPagesInstalled() { return false; }

std::string InstalledDocument(const std::string& name) {
  // The zip keeps zelctl.exe in bin\ and the documents in doc\ beside it.
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length > 0 && length < sizeof self) {
    std::string folder(self, length);
    folder.erase(folder.find_last_of("\\/") == std::string::npos ? 0 : folder.find_last_of("\\/"));
    const std::string place = folder + "\\..\\doc\\" + name;
    if (GetFileAttributesA(place.c_str()) != INVALID_FILE_ATTRIBUTES) return place;
  }
  return "doc\\" + name + " in zelport's zip";
}

std::unique_ptr<InProcessReplay> StartInProcessReplay(const std::string&, std::vector<std::string>&,
                                                      std::string& error) {
  error =
      "the replaying board runs only on Linux, where it serves a pseudo-terminal; on Windows, run "
      "zelsim --replay on a Linux machine and reach it as a COM port";
  return nullptr;
}

int RunProgram(const std::vector<std::string>&, std::string& error) {
  error = "running another program is not available here";
  return -1;
}

}  // namespace zelctl
