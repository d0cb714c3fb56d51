// Where zelctl finds its boards: the platform's own discovery, one device path (--port), or an
// in-process virtual board (--sim). It installs the matching device source for the library's
// discovery and takes it away again when zelctl ends.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "options.h"

namespace zel {
class DeviceSource;
namespace sim {
class VirtualBoard;
class VirtualBoardSource;
}  // namespace sim
}  // namespace zel

namespace zelctl {

class BoardEnvironment {
 public:
  BoardEnvironment();
  ~BoardEnvironment();
  BoardEnvironment(const BoardEnvironment&) = delete;
  BoardEnvironment& operator=(const BoardEnvironment&) = delete;

  // Installs the source the options ask for. False, with a message on err, when the virtual
  // board cannot start.
  bool Prepare(const Options& options, std::ostream& err);
  bool Simulated() const { return simBoard_ != nullptr; }
  // The device path that discovery opens for the board at `index`, if there is such a board.
  std::optional<std::string> DevicePathOf(int32_t index) const;

 private:
  std::unique_ptr<zel::sim::VirtualBoard> simBoard_;
  std::unique_ptr<zel::sim::VirtualBoardSource> simSource_;
  std::unique_ptr<zel::DeviceSource> portSource_;
  bool installed_ = false;
};

// The library version as text, e.g. "1.0.0".
std::string LibraryVersion();

}  // namespace zelctl
