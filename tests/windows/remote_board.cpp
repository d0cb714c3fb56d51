// SPDX-License-Identifier: MIT
#include "remote_board.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "board_rules.h"

namespace zel::wintest {

std::vector<RemoteBoardInfo> RemoteBoardsFromEnvironment(const char* variable) {
  std::vector<RemoteBoardInfo> boards;
  const char* text = std::getenv(variable);
  if (text == nullptr) return boards;
  std::stringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    boards.push_back({static_cast<uint32_t>(std::strtoul(entry.substr(0, equals).c_str(), nullptr, 10)),
                      entry.substr(equals + 1)});
  }
  return boards;
}

const std::vector<RemoteBoard*>& RemoteBoards() {
  static const std::vector<RemoteBoard*> boards = [] {
    std::vector<RemoteBoard*> made;
    // Kept until the process ends: the channels stay open as long as the tests may use them.
    for (const RemoteBoardInfo& info : RemoteBoardsFromEnvironment()) made.push_back(new RemoteBoard(info));
    return made;
  }();
  return boards;
}

RemoteBoard::RemoteBoard(RemoteBoardInfo info) : info_(std::move(info)) {}

RemoteBoard::~RemoteBoard() {
  if (commands_ != nullptr) std::fclose(commands_);
  if (replies_ != nullptr) std::fclose(replies_);
}

namespace {

// zelsim holds both ends of its FIFOs, so a read waits for its line; the deadline and the retry
// after an end of file only keep a vanished zelsim from hanging the test program.
constexpr auto kReplyDeadline = std::chrono::seconds(20);

std::string ReadLine(std::FILE* file) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
  char chunk[512];
  while (line.empty() || line.back() != '\n') {
    if (std::fgets(chunk, sizeof chunk, file) != nullptr) {
      line += chunk;
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::clearerr(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

bool RemoteBoard::EnsureOpen() {
  if (replies_ != nullptr) return true;
  // Binary mode: a line ends in a bare line feed, as zelsim reads it.
  commands_ = std::fopen(info_.controlPath.c_str(), "wb");
  if (commands_ == nullptr) return false;
  replies_ = std::fopen((info_.controlPath + ".reply").c_str(), "rb");
  if (replies_ == nullptr) return false;
  // Replies an earlier client left unread come before the answer to this ping; they are skipped.
  const std::string token = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  std::fputs(("ping " + token + "\n").c_str(), commands_);
  std::fflush(commands_);
  for (std::string line = ReadLine(replies_); !line.empty(); line = ReadLine(replies_)) {
    if (line == "ok " + token) return true;
  }
  return false;
}

std::string RemoteBoard::Command(const std::string& line) {
  if (!EnsureOpen()) return "error channel";
  std::fputs((line + "\n").c_str(), commands_);
  std::fflush(commands_);
  const std::string reply = ReadLine(replies_);
  return reply.empty() ? "error channel" : reply;
}

std::string RemoteBoard::Ok(const std::string& line) {
  const std::string reply = Command(line);
  if (reply == "ok") return {};
  if (reply.rfind("ok ", 0) == 0) return reply.substr(3);
  // The tests treat a refused command as a broken fixture: it ends the test program loudly.
  std::fprintf(stderr, "zelsim on COM%u refused '%s': %s\n", info_.comPort, line.c_str(), reply.c_str());
  std::abort();
}

std::vector<std::pair<uint8_t, uint16_t>> RemoteBoard::Requests() {
  std::stringstream words(Ok("requests"));
  size_t count = 0;
  words >> count;
  std::vector<std::pair<uint8_t, uint16_t>> requests;
  std::string pair;
  while (words >> pair) {
    const size_t colon = pair.find(':');
    requests.emplace_back(static_cast<uint8_t>(std::stoul(pair.substr(0, colon))),
                          static_cast<uint16_t>(std::stoul(pair.substr(colon + 1))));
  }
  return requests;
}

uint16_t RemoteBoard::NextSequence() {
  const auto requests = Requests();
  // A session's numbers start anywhere, so the board must have kept the session's requests.
  if (requests.empty()) return 0;
  const uint16_t next = static_cast<uint16_t>(requests.back().second + 1);
  return next == 0 ? uint16_t{1} : next;  // the numbers wrap past 0
}

bool RemoteBoardSource::ListDevices(std::vector<DeviceRecord>& devices) {
  devices.clear();
  for (size_t i = 0; i < boards_.size(); ++i) {
    const std::string port = std::to_string(boards_[i].comPort);
    devices.push_back({"USB\\VID_7F3E&PID_5A0C\\WINE000" + std::to_string(i + 1), "usbser", "Ports",
                       "Virtual board (COM" + port + ")"});
  }
  return true;
}

bool RemoteBoardSource::DevicePath(uint32_t portNumber, std::string& path) {
  path = ComDevicePath(portNumber);
  return true;
}

}  // namespace zel::wintest
