// SPDX-License-Identifier: MIT
// The events library on Windows, over the zelsim boards that scripts/windows-test.sh maps to COM
// ports: the first events for listed ports present at the open, the spare board's listed link
// leaving and arriving with its cable, machine boards found by the walk through the device-source
// seam, the ready HANDLE signalled exactly while events are queued, and zelport_events.dll's five
// exports by name and by ordinal. Waits are bounded by kEventLimitMs, a failure limit only.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_source.h"
#include "remote_board.h"
#include "wine_detect.h"
#include "zelport_events.h"

namespace zel::wintest {
namespace {

constexpr DWORD kEventLimitMs = 30000;

// ZELPORT_SCAN and ZELPORT_DEVICES for one test; both removed again at its end.
class DiscoveryEnvironment {
 public:
  DiscoveryEnvironment(const char* scan, const std::string& devices) {
    if (scan != nullptr) _putenv_s("ZELPORT_SCAN", scan);
    if (!devices.empty()) _putenv_s("ZELPORT_DEVICES", devices.c_str());
  }
  ~DiscoveryEnvironment() {
    _putenv_s("ZELPORT_SCAN", "");
    _putenv_s("ZELPORT_DEVICES", "");
  }
  DiscoveryEnvironment(const DiscoveryEnvironment&) = delete;
  DiscoveryEnvironment& operator=(const DiscoveryEnvironment&) = delete;
};

using MonitorPointer = std::unique_ptr<ZelEventMonitor, decltype(&ZelEventsClose)>;

MonitorPointer OpenMonitor() {
  char reason[256] = "";
  MonitorPointer monitor(ZelEventsOpen(reason, sizeof reason), &ZelEventsClose);
  EXPECT_NE(monitor, nullptr) << reason;
  return monitor;
}

HANDLE ReadyHandle(const ZelEventMonitor* monitor) {
  return reinterpret_cast<HANDLE>(ZelEventsDescriptor(monitor));
}

bool Signalled(const ZelEventMonitor* monitor) {
  return WaitForSingleObject(ReadyHandle(monitor), 0) == WAIT_OBJECT_0;
}

// The next event, waiting on the ready HANDLE; nothing when none came within kEventLimitMs.
std::optional<ZelEvent> NextEvent(ZelEventMonitor* monitor) {
  if (WaitForSingleObject(ReadyHandle(monitor), kEventLimitMs) != WAIT_OBJECT_0) return std::nullopt;
  auto event = std::make_unique<ZelEvent>();
  if (ZelEventsNext(monitor, event.get()) != 1) return std::nullopt;
  return *event;
}

std::string Described(const std::optional<ZelEvent>& event) {
  if (!event) return "no event within the limit";
  return "kind " + std::to_string(event->kind) + " " + event->location + " " + event->detail;
}

// The spare board of ZEL_WINE_SPARE_BOARD is plugged back at the end of a test that unplugged it,
// also when the test failed half-way, so the next program finds it as the script left it.
class PluggedAtEnd {
 public:
  explicit PluggedAtEnd(RemoteBoard& board) : board_(board) {}
  ~PluggedAtEnd() {
    if (unplugged_) board_.Command("plug");
  }
  PluggedAtEnd(const PluggedAtEnd&) = delete;
  PluggedAtEnd& operator=(const PluggedAtEnd&) = delete;
  void Unplug() {
    board_.Ok("unplug");
    unplugged_ = true;
  }
  void Plug() {
    board_.Ok("plug");
    unplugged_ = false;
  }

 private:
  RemoteBoard& board_;
  bool unplugged_ = false;
};

// The listed boards present at the open are the first events, one ARRIVED each, in the order
// listed, whatever form names the port; a COM name the system does not define is not among them.
// The HANDLE is signalled while any of them is queued and no longer once the last is taken.
TEST(WindowsEvents, FirstEventsAreTheListedPortsPresentAndTheHandleFollowsTheQueue) {
  const auto boards = RemoteBoardsFromEnvironment();
  if (boards.size() < 2)
    GTEST_SKIP() << "needs two boards: scripts/windows-test.sh provides them (ZEL_WINE_BOARDS)";
  const std::vector<std::string> expected{"COM" + std::to_string(boards[0].comPort),
                                          "\\\\.\\COM" + std::to_string(boards[1].comPort),
                                          "socket://127.0.0.1:9"};
  const DiscoveryEnvironment environment("0", expected[0] + ";COM250;" + expected[1] + ";" + expected[2]);
  const MonitorPointer monitor = OpenMonitor();
  ASSERT_NE(monitor, nullptr);

  auto event = std::make_unique<ZelEvent>();
  for (const std::string& location : expected) {
    EXPECT_TRUE(Signalled(monitor.get())) << "before " << location;
    ASSERT_EQ(ZelEventsNext(monitor.get(), event.get()), 1) << location;
    EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
    EXPECT_EQ(event->location, location);
    EXPECT_EQ(event->hasUsbIdentity, 0);
    EXPECT_EQ(event->interfaceNumber, -1);
    EXPECT_STREQ(event->detail, "");
  }
  EXPECT_FALSE(Signalled(monitor.get())) << "nothing is queued";
  EXPECT_EQ(ZelEventsNext(monitor.get(), event.get()), 0);
}

// A listed file (the link zelsim keeps to the spare board's pseudo-terminal, by its wine path)
// leaves when the cable is pulled and arrives when it is plugged back. Under wine the listed COM
// name of the same board stays: wine keeps every configured port defined while its server runs.
TEST(WindowsEvents, ListedLinkLeavesWithTheCableAndArrivesWhenPluggedBack) {
  const auto spare = RemoteBoardsFromEnvironment("ZEL_WINE_SPARE_BOARD");
  const char* linkVariable = std::getenv("ZEL_WINE_SPARE_LINK");
  if (spare.empty() || linkVariable == nullptr)
    GTEST_SKIP()
        << "no spare board: scripts/windows-test.sh provides one (ZEL_WINE_SPARE_BOARD, ZEL_WINE_SPARE_LINK)";
  const std::string link = linkVariable;  // copied before _putenv_s moves the environment
  RemoteBoard board(spare.front());
  const std::string port = "COM" + std::to_string(spare.front().comPort);
  const DiscoveryEnvironment environment("0", link + ";" + port);
  const MonitorPointer monitor = OpenMonitor();
  ASSERT_NE(monitor, nullptr);
  for (const std::string& location : {link, port}) {
    const std::optional<ZelEvent> first = NextEvent(monitor.get());
    ASSERT_TRUE(first && first->kind == ZEL_EVENT_ARRIVED && first->location == location) << Described(first);
  }

  PluggedAtEnd cable(board);
  cable.Unplug();
  const std::optional<ZelEvent> left = NextEvent(monitor.get());
  ASSERT_TRUE(left && left->kind == ZEL_EVENT_LEFT && left->location == link) << Described(left);
  cable.Plug();
  const std::optional<ZelEvent> back = NextEvent(monitor.get());
  ASSERT_TRUE(back && back->kind == ZEL_EVENT_ARRIVED && back->location == link) << Described(back);
  if (RunningUnderWine()) {
    EXPECT_FALSE(Signalled(monitor.get())) << "the COM name left: " << Described(NextEvent(monitor.get()));
  }
}

// A device list the test changes, listing one board of ZEL_WINE_BOARDS while plugged.
class SwitchedSource final : public DeviceSource {
 public:
  explicit SwitchedSource(RemoteBoardInfo board) : board_({std::move(board)}) {}
  void Plug(bool plugged) {
    const std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = plugged;
  }
  bool ListDevices(std::vector<DeviceRecord>& devices) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (plugged_) return board_.ListDevices(devices);
    devices.clear();
    return true;
  }
  bool DevicePath(uint32_t portNumber, std::string& path) override {
    return board_.DevicePath(portNumber, path);
  }

 private:
  std::mutex mutex_;
  RemoteBoardSource board_;
  bool plugged_ = false;
};

// The source's device list in place for one test, and the platform's again at its end.
class InstalledSource {
 public:
  explicit InstalledSource(DeviceSource& source) { SetDeviceSource(&source); }
  ~InstalledSource() { SetDeviceSource(nullptr); }
  InstalledSource(const InstalledSource&) = delete;
  InstalledSource& operator=(const InstalledSource&) = delete;
};

bool NotificationsExist() {
  const HMODULE configManager = LoadLibraryW(L"cfgmgr32.dll");
  const bool exist =
      configManager != nullptr && GetProcAddress(configManager, "CM_Register_Notification") != nullptr;
  if (configManager != nullptr) FreeLibrary(configManager);
  return exist;
}

// Where the system delivers no device notifications (wine), the walk each second finds a machine
// board that appears in the device list, with its USB identity, and sees it go.
TEST(WindowsEvents, MachineBoardsAreFoundByThePeriodicWalk) {
  const auto boards = RemoteBoardsFromEnvironment();
  if (boards.empty()) GTEST_SKIP() << "no board: scripts/windows-test.sh provides them (ZEL_WINE_BOARDS)";
  if (NotificationsExist())
    GTEST_SKIP() << "device notifications exist here, and a device list the test changes sends none";
  SwitchedSource source(boards.front());
  const InstalledSource installed(source);
  const DiscoveryEnvironment environment(nullptr, "");
  const MonitorPointer monitor = OpenMonitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_FALSE(Signalled(monitor.get())) << "no board is present";

  const std::string location = "\\\\.\\COM" + std::to_string(boards.front().comPort);
  source.Plug(true);
  const std::optional<ZelEvent> arrived = NextEvent(monitor.get());
  ASSERT_TRUE(arrived && arrived->kind == ZEL_EVENT_ARRIVED && arrived->location == location)
      << Described(arrived);
  EXPECT_EQ(arrived->hasUsbIdentity, 1);
  EXPECT_EQ(arrived->vendorId, 0x7F3E);
  EXPECT_EQ(arrived->productId, 0x5A0C);
  EXPECT_STREQ(arrived->serialNumber, "WINE0001");
  source.Plug(false);
  const std::optional<ZelEvent> left = NextEvent(monitor.get());
  ASSERT_TRUE(left && left->kind == ZEL_EVENT_LEFT && left->location == location) << Described(left);
  EXPECT_STREQ(left->serialNumber, "WINE0001");
}

// zelport_events.dll as a program loads it: each of the five functions by name and at its
// ordinal of zelport_events.def, nothing at the next ordinal, and a monitor through them.
TEST(WindowsEventsDll, FiveExportsByNameAndOrdinalRunAMonitor) {
  const HMODULE library = LoadLibraryW(L"zelport_events.dll");
  ASSERT_NE(library, nullptr) << "zelport_events.dll beside the test: Windows error " << GetLastError();
  const struct {
    const char* name;
    WORD ordinal;
  } exports[] = {{"ZelEventsOpen", 1},
                 {"ZelEventsDescriptor", 2},
                 {"ZelEventsNext", 3},
                 {"ZelEventsClose", 4},
                 {"ZelEventsVersion", 5}};
  for (const auto& [name, ordinal] : exports) {
    const FARPROC byName = GetProcAddress(library, name);
    EXPECT_NE(byName, nullptr) << name;
    EXPECT_EQ(byName, GetProcAddress(library, MAKEINTRESOURCEA(ordinal))) << name << " @" << ordinal;
  }
  EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(6)), nullptr);

  const auto open = reinterpret_cast<decltype(&ZelEventsOpen)>(
      reinterpret_cast<void*>(GetProcAddress(library, "ZelEventsOpen")));
  const auto descriptor = reinterpret_cast<decltype(&ZelEventsDescriptor)>(
      reinterpret_cast<void*>(GetProcAddress(library, "ZelEventsDescriptor")));
  const auto next = reinterpret_cast<decltype(&ZelEventsNext)>(
      reinterpret_cast<void*>(GetProcAddress(library, "ZelEventsNext")));
  const auto close = reinterpret_cast<decltype(&ZelEventsClose)>(
      reinterpret_cast<void*>(GetProcAddress(library, "ZelEventsClose")));
  const auto version = reinterpret_cast<decltype(&ZelEventsVersion)>(
      reinterpret_cast<void*>(GetProcAddress(library, "ZelEventsVersion")));
  ASSERT_TRUE(open && descriptor && next && close && version);
  EXPECT_EQ(version(), 0x100);
  EXPECT_EQ(descriptor(nullptr), -1);
  auto event = std::make_unique<ZelEvent>();
  EXPECT_EQ(next(nullptr, event.get()), -1);
  close(nullptr);

  {
    const DiscoveryEnvironment environment("0", "socket://127.0.0.1:9");
    char reason[256] = "";
    ZelEventMonitor* monitor = open(reason, sizeof reason);
    ASSERT_NE(monitor, nullptr) << reason;
    const HANDLE ready = reinterpret_cast<HANDLE>(descriptor(monitor));
    EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0);
    EXPECT_EQ(next(monitor, nullptr), -1);
    ASSERT_EQ(next(monitor, event.get()), 1);
    EXPECT_EQ(event->kind, ZEL_EVENT_ARRIVED);
    EXPECT_STREQ(event->location, "socket://127.0.0.1:9");
    EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(next(monitor, event.get()), 0);
    close(monitor);
  }
  FreeLibrary(library);
}

}  // namespace
}  // namespace zel::wintest
