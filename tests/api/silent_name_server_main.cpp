// SPDX-License-Identifier: MIT
// Opens of names that a silent name server never answers must not starve the opens that need no
// name server. In private mount and network namespaces, /etc/resolv.conf names a name server on
// the loopback that takes every question and never answers, with the resolver's own retries set
// long (30 s, 5 attempts: minutes per lookup), and /etc/hosts lists localhost. Then:
// - 25 opens of 25 such names at once fail within their bound, and the name server hears of at
//   most the lookups-in-flight bound of them (the rest never reach the resolver);
// - opening one of those names again reuses its abandoned lookup: no new question is sent;
// - a board at socket://localhost:PORT (a name the hosts file lists) and at socket://127.0.0.1:PORT
//   opens and answers at once, as it did before the silent names.
// Exits 0 when all holds, 1 when not, 77 (skipped) when namespaces are not available.
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "private_namespace.h"
#include "virtual_board.h"
#include "zelport.h"

namespace {

using zel::test::BindText;
using zel::test::BringLoopbackUp;

constexpr int kSilentNames = 25;
constexpr size_t kLookupsInFlight = 8;  // transports/lookup_pool.cpp

int Fail(const std::string& what) {
  std::fprintf(stderr, "silent name server: %s\n", what.c_str());
  return 1;
}

int Skip(const char* what) { return zel::test::Skip("silent name server", what); }

std::string SilentName(int i) { return "zel-silent-" + std::to_string(i) + ".example"; }

// The names the silent server was asked about since the last call (the questions it took).
std::vector<std::string> Questions(int server) {
  std::vector<std::string> names;
  unsigned char packet[512];
  for (;;) {
    const ssize_t got = recv(server, packet, sizeof packet, MSG_DONTWAIT);
    if (got <= 12) break;
    // The question's name after the 12-byte header: length-prefixed labels.
    std::string name;
    for (ssize_t at = 12; at < got && packet[at] != 0 && at + packet[at] < got; at += packet[at] + 1) {
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(packet + at + 1), packet[at]);
    }
    names.push_back(name);
  }
  return names;
}

// Opens board `index` of ZELPORT_DEVICES; true when it opened (and is closed again).
bool Opens(int index) {
  const ZelHandle handle = ZelOpenHandle(index);
  if (handle == ZEL_INVALID_HANDLE) return false;
  uint16_t word = 0;
  const bool answered = ZelReadWord(handle, 0x3F02, &word) == 1;
  return ZelCloseHandle(handle) == 1 && answered;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

int main() {
  // The thread sanitizer's builds resolve names on the caller's thread without a bound.
  if (kThreadSanitizer) return Skip("lookups are unbounded under the thread sanitizer");
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return Skip("no private namespaces");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Skip("mounts stay shared");
  if (!BringLoopbackUp()) return Fail("the loopback does not come up");

  const int server = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return Fail("no silent name server");
  if (!BindText("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"))
    return Skip("/etc/resolv.conf cannot be replaced");
  if (!BindText("/etc/hosts", "127.0.0.1 localhost\n::1 localhost ip6-localhost\n"))
    return Skip("/etc/hosts cannot be replaced");

  zel::sim::VirtualBoard board({}, {.kind = zel::sim::BoardFace::Kind::Tcp});
  std::string error;
  if (!board.Start(error)) return Fail("the board does not start: " + error);
  const std::string location = board.Location();  // socket://127.0.0.1:PORT
  const std::string port = location.substr(location.rfind(':') + 1);
  setenv("ZELPORT_SCAN", "0", 1);

  const std::string local = "socket://localhost:" + port + ";socket://127.0.0.1:" + port;
  setenv("ZELPORT_DEVICES", local.c_str(), 1);
  if (!Opens(0) || !Opens(1)) return Fail("the board does not open before any silent name");

  std::string silent;
  for (int i = 0; i < kSilentNames; ++i) silent += "socket://" + SilentName(i) + ":" + port + ";";
  setenv("ZELPORT_DEVICES", silent.c_str(), 1);
  std::vector<std::thread> openers;
  std::vector<char> opened(kSilentNames, 0);
  for (int i = 0; i < kSilentNames; ++i) openers.emplace_back([&opened, i] { opened[i] = Opens(i) ? 1 : 0; });
  for (std::thread& opener : openers) opener.join();
  for (int i = 0; i < kSilentNames; ++i) {
    if (opened[i] != 0) return Fail(SilentName(i) + " opened, though nothing answers for it");
  }
  std::set<std::string> asked;
  for (const std::string& name : Questions(server)) {
    if (name.starts_with("zel-silent-")) asked.insert(name);
  }
  if (asked.empty()) return Fail("the name server heard no question: this test shows nothing");
  if (asked.size() > kLookupsInFlight)
    return Fail(std::to_string(asked.size()) + " names went to the resolver at once");

  // One of the names with an abandoned lookup, opened again: that lookup is taken over.
  const std::string again = *asked.begin();
  for (int i = 0; i < kSilentNames; ++i) {
    if (SilentName(i) != again) continue;
    if (Opens(i)) return Fail(again + " opened");
    for (const std::string& name : Questions(server)) {
      if (name == again) return Fail("a second lookup of " + again + " was started");
    }
  }

  setenv("ZELPORT_DEVICES", local.c_str(), 1);
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!Opens(i)) return Fail(std::string(i == 0 ? "localhost" : "127.0.0.1") + " no longer opens");
    // Only a hang runs into this: the open's own bound is about 2 s.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
      return Fail("the open waited on the silent lookups");
  }
  std::printf("silent name server: %zu of %d names reached the resolver; localhost and 127.0.0.1 open\n",
              asked.size(), kSilentNames);
  board.Stop();
  close(server);
  // The resolver's threads still wait on the silent server; the process ends regardless.
  std::fflush(stdout);
  std::_Exit(0);
}
