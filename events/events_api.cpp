// SPDX-License-Identifier: MIT
// The five exported functions of the events library. Nothing escapes them: a failure to open is
// a NULL and a reason, a NULL argument a -1.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "monitor.h"
#include "zelport_events.h"

struct ZelEventMonitor {
  std::unique_ptr<zel::events::Monitor> monitor;
};

namespace {

// Packed as ZelGetVersion packs the library's: (major << 8) | (minor << 4) | patch.
constexpr int32_t kEventsVersion = (1 << 8) | (0 << 4) | 0;

void GiveReason(const std::string& text, char* reason, size_t reasonSize) {
  if (reason == nullptr || reasonSize == 0) return;
  const size_t length = std::min(text.size(), reasonSize - 1);
  std::memcpy(reason, text.data(), length);
  reason[length] = '\0';
}

}  // namespace

extern "C" {

ZelEventMonitor* ZelEventsOpen(char* reason, size_t reasonSize) {
  GiveReason("", reason, reasonSize);
  std::string why;
  try {
    zel::events::MonitorSettings settings = zel::events::SettingsFromEnvironment();
    std::unique_ptr<zel::events::ChangeSource> source = zel::events::OpenSourceFor(settings, why);
    auto handle = std::make_unique<ZelEventMonitor>();
    handle->monitor = zel::events::Monitor::Start(std::move(source), std::move(settings), why);
    if (handle->monitor) return handle.release();
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (const std::exception& error) {
    why = error.what();  // a thread that cannot be started, say
  }
  GiveReason(why.empty() ? std::string("the monitor could not be opened") : why, reason, reasonSize);
  return nullptr;
}

intptr_t ZelEventsDescriptor(const ZelEventMonitor* monitor) {
  return monitor == nullptr ? -1 : monitor->monitor->Descriptor();
}

int32_t ZelEventsNext(ZelEventMonitor* monitor, ZelEvent* event) {
  if (monitor == nullptr || event == nullptr) return -1;
  return monitor->monitor->Next(*event) ? 1 : 0;
}

void ZelEventsClose(ZelEventMonitor* monitor) { delete monitor; }

int32_t ZelEventsVersion(void) { return kEventsVersion; }

}  // extern "C"
