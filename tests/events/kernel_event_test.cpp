// SPDX-License-Identifier: MIT
// A real kernel event through the real netlink socket: writing "change" to a tty's uevent file
// in sysfs makes the kernel send one, as it does when a port comes or goes. The walk it starts
// goes through discovery's sysfs source over a fake tree in which a board has just appeared, so
// the board arrives only if the kernel's message got through. Needs root (CI runs as root); it
// runs once as it is and once in a private network namespace, where the kernel sends too.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "event_waiter.h"
#include "fake_sysfs.h"
#include "listed_devices.h"
#include "monitor.h"
#include "private_namespace.h"
#include "sysfs_source_linux.h"

namespace zel::events {
namespace {

// A tty every Linux system has, whose uevent file root may write.
int OpenTtyUeventFile(std::string& tried) {
  for (const char* name : {"ptmx", "tty", "console"}) {
    const std::string path = std::string("/sys/class/tty/") + name + "/uevent";
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    tried += path + ": " + std::strerror(errno) + "; ";
  }
  return -1;
}

// Empty when the board arrived; "skip: why" when the system does not allow the test; else why
// it failed.
std::string BoardArrivesOnARealKernelEvent() {
  std::string reason;
  const int uevent = OpenTtyUeventFile(reason);
  if (uevent < 0) return "skip: no tty uevent file to write (" + reason + ")";
  test::FakeSysfs tree;
  SysfsDeviceSource source(tree.Sys().string(), tree.Dev().string());
  test::ScopedDeviceSource installed(source);
  MonitorSettings settings;
  std::unique_ptr<Monitor> monitor = Monitor::Start(OpenSourceFor(settings, reason), settings, reason);
  if (!monitor) {
    close(uevent);
    return "skip: " + reason;
  }
  tree.AddAcmTty(0, "1-1", "7f3e", "5a0c", "KERNEL");
  std::ofstream((tree.Dev() / "ttyACM0").string()).put('\0');
  const bool written = write(uevent, "change", 6) == 6;
  const int writeError = errno;
  close(uevent);
  if (!written) return std::string("skip: the kernel refused the uevent write: ") + std::strerror(writeError);
  const auto event =
      test::WaitForEvent(monitor->Descriptor(), [&monitor](ZelEvent& e) { return monitor->Next(e); });
  if (!event) return "no event came";
  if (event->kind != ZEL_EVENT_ARRIVED) return "the first event was of kind " + std::to_string(event->kind);
  if (std::string(event->serialNumber) != "KERNEL")
    return std::string("another board arrived: ") + event->location;
  return {};
}

void Judge(const std::string& outcome) {
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome.substr(6);
  EXPECT_EQ(outcome, "");
}

TEST(KernelEvent, BoardArrivesOnARealKernelEvent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write a uevent file";
  Judge(BoardArrivesOnARealKernelEvent());
}

TEST(KernelEvent, BoardArrivesOnARealKernelEventInAPrivateNetworkNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write a uevent file";
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(test::Skip("private network namespace", "unshare(CLONE_NEWNET)"));
    const std::string outcome = BoardArrivesOnARealKernelEvent();
    if (outcome.rfind("skip: ", 0) == 0) {
      std::fprintf(stderr, "%s\n", outcome.c_str());
      _exit(test::kSkipped);
    }
    if (!outcome.empty()) std::fprintf(stderr, "in the private network namespace: %s\n", outcome.c_str());
    _exit(outcome.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == test::kSkipped) GTEST_SKIP() << "see the child's standard error";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zel::events
