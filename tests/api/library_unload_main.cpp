// SPDX-License-Identifier: MIT
// A library unloaded while a name lookup it gave up on still runs: the process must live on once
// the lookup ends. It runs in private mount and network namespaces, where /etc/resolv.conf names
// a name server on the loopback that takes the question and never answers, so the lookup runs
// well past the open's bound. Usage: zel_library_unload_test PATH_TO_LIBZELPORT_SO. Exits 0 when
// the process outlived the lookup, 77 (skipped) when namespaces are not available to it.
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "private_namespace.h"
#include "zelport.h"

namespace {

using zel::test::BindText;
using zel::test::BringLoopbackUp;

// The resolver's own bound: one try of this many seconds, well past the open's 2 s.
constexpr int kResolverTimeoutS = 4;

int Fail(const char* what) {
  std::fprintf(stderr, "library unload: %s: %s\n", what, std::strerror(errno));
  return 1;
}

int Skip(const char* what) { return zel::test::Skip("library unload", what); }

size_t ThreadsOfThisProcess() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH_TO_LIBZELPORT_SO\n", argv[0]);
    return 2;
  }
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return Skip("no private namespaces");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Skip("mounts stay shared");
  if (!BringLoopbackUp()) return Fail("loopback");

  // The name server: a UDP socket on the loopback's port 53 that nobody reads.
  const int silent = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (silent < 0 || bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return Fail("silent name server");

  const std::string text =
      "nameserver 127.0.0.1\noptions timeout:" + std::to_string(kResolverTimeoutS) + " attempts:1\n";
  if (!BindText("/etc/resolv.conf", text)) return Skip("/etc/resolv.conf cannot be replaced");

  setenv("ZELPORT_SCAN", "0", 1);
  setenv("ZELPORT_DEVICES", "socket://board.zelport-unload.invalid:4000", 1);
  const size_t threadsBefore = ThreadsOfThisProcess();
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "library unload: %s\n", dlerror());
    return 1;
  }
  auto* openHandle = reinterpret_cast<ZelHandle (*)(int32_t)>(dlsym(library, "ZelOpenHandle"));
  auto* lastError = reinterpret_cast<uint32_t (*)()>(dlsym(library, "ZelGetLastError"));
  if (openHandle == nullptr || lastError == nullptr) return Fail("the library's functions");
  if (openHandle(0) != ZEL_INVALID_HANDLE || lastError() != ZEL_ERR_OPEN_FAILED) {
    std::fprintf(stderr, "library unload: the open did not give up on the name\n");
    return 1;
  }
  if (dlclose(library) != 0) return Fail("dlclose");
  if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr) {
    std::fprintf(stderr, "library unload: the library stayed loaded, so this test shows nothing\n");
    return 1;
  }

  // The lookup ends when the resolver gives up; then any thread still inside the unloaded code
  // would fault. Wait until the process is back to the threads it had (or well past the
  // resolver's bound), then end normally.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10 * kResolverTimeoutS);
  while (ThreadsOfThisProcess() > threadsBefore && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  close(silent);
  std::printf("library unload: the process outlived the abandoned lookup\n");
  return 0;
}
