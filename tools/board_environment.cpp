#include "board_environment.h"

#include <ostream>

#include "board_paths.h"
#include "device_source.h"
#include "port_device_source.h"
#include "text_format.h"
#include "virtual_board.h"
#include "virtual_board_source.h"
#include "zelport.h"

namespace zelctl {

BoardEnvironment::BoardEnvironment() = default;

BoardEnvironment::~BoardEnvironment() {
  // Discovery must stop seeing the source before the source and its board go.
  if (installed_) zel::SetDeviceSource(nullptr);
  if (simBoard_) simBoard_->Stop();
}

bool BoardEnvironment::Prepare(const Options& options, std::ostream& err) {
  if (options.sim) {
    zel::sim::BoardOptions boardOptions;
    // Every word holds its own address, so what zelctl shows can be checked by eye; the
    // board's snapshots number themselves and so change all the time.
    boardOptions.patternMemory = true;
    simBoard_ = std::make_unique<zel::sim::VirtualBoard>(boardOptions);
    if (!simBoard_->Start()) {
      err << "zelctl: the virtual board could not start (no pseudo-terminal available)\n";
      simBoard_.reset();
      return false;
    }
    simSource_ = std::make_unique<zel::sim::VirtualBoardSource>();
    simSource_->Add(*simBoard_);
    zel::SetDeviceSource(simSource_.get());
    installed_ = true;
  } else if (!options.port.empty()) {
    portSource_ = std::make_unique<PortDeviceSource>(options.port);
    zel::SetDeviceSource(portSource_.get());
    installed_ = true;
  }
  return true;
}

std::optional<std::string> BoardEnvironment::DevicePathOf(int32_t index) const {
  return BoardDevicePath(zel::CurrentDeviceSource(), index);
}

std::string LibraryVersion() { return LibraryVersionText(ZelGetVersion()); }

}  // namespace zelctl
