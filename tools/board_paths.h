// The device path behind a board index. The public interface names boards only by index, so
// `zelctl list` asks the device source that discovery uses for the path it would open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zel {
class DeviceSource;
}

namespace zelctl {

std::optional<std::string> BoardDevicePath(zel::DeviceSource& source, int32_t index);

}  // namespace zelctl
