// SPDX-License-Identifier: MIT
// The Windows change source. The machine's serial ports: the configuration manager's
// device-interface notifications for COM ports (CM_Register_Notification, Windows 8 and later),
// whose callback only signals an event that ends Wait. Listed files: a change notification on
// each one's folder. Where the notifications are not delivered, and for what no notification
// covers (a port that does not open yet, a listed COM name, a folder that cannot be watched), the
// boards are walked again every kWalkPeriod instead.
//
// wine (8.0, as Debian 12 ships it) has no CM_Register_Notification at all: its cfgmgr32.dll
// does not export the name, so GetProcAddress finds nothing and the periodic walk runs. Folder
// change notifications work there (wine maps them to inotify).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "change_source.h"
#include "listed_file.h"

namespace zel::events {
namespace {

// A person who plugs a board in expects to see it within about a second; one walk (a SetupAPI
// enumeration of the USB devices) costs a few milliseconds, so once a second is cheap.
constexpr std::chrono::milliseconds kWalkPeriod{1000};

// What to watch in a listed file's folder: a file made, removed or renamed (a link replaced),
// and a change of its attributes.
constexpr DWORD kFolderChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES;

// The stop and device events take two of the handles one wait may take.
constexpr size_t kMostFolders = MAXIMUM_WAIT_OBJECTS - 2;

// CM_Register_Notification's types, as cfgmgr32.h declares them for Windows 8 and later (this
// build targets Windows 7, where that part of the header is left out and the function is missing).
constexpr DWORD kFilterDeviceInterface = 0;  // CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE
struct NotifyFilter {                        // CM_NOTIFY_FILTER
  DWORD cbSize;
  DWORD Flags;
  DWORD FilterType;
  DWORD Reserved;
  union {
    GUID ClassGuid;
    HANDLE hTarget;
    WCHAR InstanceId[MAX_DEVICE_ID_LEN];
  } u;
};
using NotifyCallback = DWORD(CALLBACK*)(HANDLE notification, void* context, DWORD action, const void* data,
                                        DWORD dataSize);
using RegisterNotification = CONFIGRET(WINAPI*)(NotifyFilter* filter, void* context, NotifyCallback callback,
                                                HANDLE* notification);
using UnregisterNotification = CONFIGRET(WINAPI*)(HANDLE notification);

// GUID_DEVINTERFACE_COMPORT: the interface a serial port's driver registers (usbser among them).
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// Runs on a thread of the system's; it only wakes the monitor's thread, which walks the boards.
DWORD CALLBACK OnDeviceInterfaceChange(HANDLE /*notification*/, void* context, DWORD /*action*/,
                                       const void* /*data*/, DWORD /*dataSize*/) {
  SetEvent(static_cast<HANDLE>(context));
  return ERROR_SUCCESS;
}

std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

class WindowsChangeSource final : public ChangeSource {
 public:
  WindowsChangeSource(HANDLE stop, HANDLE deviceChanged) : stop_(stop), deviceChanged_(deviceChanged) {}
  ~WindowsChangeSource() override {
    // Unregistering waits for a callback under way, so the event outlives every SetEvent on it.
    if (notification_ != nullptr) unregister_(notification_);
    if (configManager_ != nullptr) FreeLibrary(configManager_);
    for (const auto& [folder, watch] : folders_) FindCloseChangeNotification(watch);
    CloseHandle(deviceChanged_);
    CloseHandle(stop_);
  }
  WindowsChangeSource(const WindowsChangeSource&) = delete;
  WindowsChangeSource& operator=(const WindowsChangeSource&) = delete;

  // Registers for the COM-port interface notifications; false (the periodic walk then stands in)
  // where the function is missing or the registration fails.
  bool ListenForDevices() {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    // From the system folder only: a cfgmgr32.dll beside the program is not the system's.
    configManager_ = LoadLibraryW((std::wstring(system, length) + L"\\cfgmgr32.dll").c_str());
    if (configManager_ == nullptr) return false;
    const auto registerNotification = reinterpret_cast<RegisterNotification>(
        reinterpret_cast<void*>(GetProcAddress(configManager_, "CM_Register_Notification")));
    unregister_ = reinterpret_cast<UnregisterNotification>(
        reinterpret_cast<void*>(GetProcAddress(configManager_, "CM_Unregister_Notification")));
    if (registerNotification == nullptr || unregister_ == nullptr) return false;
    NotifyFilter filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = kFilterDeviceInterface;
    filter.u.ClassGuid = kComPortInterface;
    HANDLE notification = nullptr;
    if (registerNotification(&filter, deviceChanged_, OnDeviceInterfaceChange, &notification) != CR_SUCCESS) {
      return false;
    }
    notification_ = notification;
    return true;
  }

  void SetWalksWithoutNotifications(bool walk) { walkForDevices_ = walk; }

  Wake Wait(int timeoutMs) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      std::vector<HANDLE> handles{stop_, deviceChanged_};
      for (const auto& [folder, watch] : folders_) handles.push_back(watch);
      const bool walking = walkForDevices_ || portsWatched_ || unwatchedFiles_;
      const Clock::time_point now = Clock::now();
      DWORD wait = INFINITE;
      if (timeoutMs >= 0) wait = MillisecondsUntil(deadline, now);
      if (walking) wait = std::min(wait, MillisecondsUntil(nextWalk_, now));
      const DWORD woke =
          WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait);
      if (woke == WAIT_OBJECT_0) return Wake::Stopped;
      if (woke == WAIT_OBJECT_0 + 1) return Walk();
      if (woke > WAIT_OBJECT_0 + 1 && woke < WAIT_OBJECT_0 + handles.size()) {
        // Ready for the folder's next change before the walk, so none falls in between.
        FindNextChangeNotification(handles[woke - WAIT_OBJECT_0]);
        return Walk();
      }
      if (woke != WAIT_TIMEOUT) return Wake::Stopped;  // nothing left to wait on
      const Clock::time_point after = Clock::now();
      if (walking && after >= nextWalk_) return Walk();
      if (timeoutMs >= 0 && after >= deadline) return Wake::TimedOut;
    }
  }

  void Stop() noexcept override { SetEvent(stop_); }

  void WatchFiles(const std::vector<std::string>& paths) override {
    std::set<std::string> wanted;
    portsWatched_ = false;
    for (const std::string& path : paths) {
      if (IsComName(path)) {
        portsWatched_ = true;
      } else {
        wanted.insert(FolderOf(path));
      }
    }
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (wanted.count(it->first) == 0) {
        FindCloseChangeNotification(it->second);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
    unwatchedFiles_ = false;
    for (const std::string& folder : wanted) {
      if (folders_.count(folder) != 0) continue;
      // A folder that is not there, or one past what a wait can take, is walked for instead.
      const HANDLE watch = folders_.size() < kMostFolders
                               ? FindFirstChangeNotificationA(folder.c_str(), FALSE, kFolderChanges)
                               : INVALID_HANDLE_VALUE;
      if (watch == INVALID_HANDLE_VALUE) {
        unwatchedFiles_ = true;
        continue;
      }
      folders_.emplace(folder, watch);
    }
  }

 private:
  static DWORD MillisecondsUntil(std::chrono::steady_clock::time_point when,
                                 std::chrono::steady_clock::time_point now) {
    if (when <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
  }

  Wake Walk() {
    nextWalk_ = std::chrono::steady_clock::now() + kWalkPeriod;
    return Wake::Changed;
  }

  HANDLE stop_;           // manual reset: once stopped, every later wait ends at once
  HANDLE deviceChanged_;  // auto reset, set by the notification callback
  HMODULE configManager_ = nullptr;
  HANDLE notification_ = nullptr;
  UnregisterNotification unregister_ = nullptr;
  std::map<std::string, HANDLE> folders_;  // watched folder -> its change notification
  bool walkForDevices_ = false;            // machine boards wanted, notifications not delivered
  bool portsWatched_ = false;              // a COM name among the watched files
  bool unwatchedFiles_ = false;            // a listed file whose folder has no watch
  std::chrono::steady_clock::time_point nextWalk_ = std::chrono::steady_clock::now() + kWalkPeriod;
};

}  // namespace

std::unique_ptr<ChangeSource> OpenPlatformChangeSource(const SourceNeeds& needs, std::string& reason) {
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE deviceChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (stop == nullptr || deviceChanged == nullptr) {
    reason = "cannot make the monitor's event objects: Windows error " + std::to_string(GetLastError());
    if (stop != nullptr) CloseHandle(stop);
    if (deviceChanged != nullptr) CloseHandle(deviceChanged);
    return nullptr;
  }
  std::unique_ptr<WindowsChangeSource> source;
  try {
    source = std::make_unique<WindowsChangeSource>(stop, deviceChanged);
  } catch (...) {
    CloseHandle(stop);
    CloseHandle(deviceChanged);
    throw;
  }
  // The periodic walk always works, so the source always opens.
  if (needs.machineBoards) source->SetWalksWithoutNotifications(!source->ListenForDevices());
  reason.clear();
  return source;
}

}  // namespace zel::events
