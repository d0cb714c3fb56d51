// SPDX-License-Identifier: MIT
// The Linux change source with its parts given: a uevent channel (null: no device notifications)
// and inotify for the watched files. OpenPlatformChangeSource uses the kernel's channel; tests
// feed their own.
#pragma once

#include <memory>
#include <string>

#include "change_source.h"
#include "uevent_channel.h"

namespace zel::events {

// Null with the reason (after any reason already given) when neither the channel nor inotify is
// there to wake it.
std::unique_ptr<ChangeSource> OpenLinuxChangeSource(std::unique_ptr<UeventChannel> channel,
                                                    std::string& reason);

}  // namespace zel::events
