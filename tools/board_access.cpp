// SPDX-License-Identifier: MIT
#include "board_access.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "location_probe.h"
#include "platform.h"
#include "tool_internals.h"

namespace zelctl {

// --- where the boards are ---

namespace {

// The locations the environment lists, in order; ';' separates them, blanks around one go.
std::vector<std::string> ListedLocations() {
  std::vector<std::string> locations;
  const char* text = std::getenv("ZELPORT_DEVICES");
  std::string rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    std::string entry = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
    const size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    locations.push_back(entry.substr(first, entry.find_last_not_of(" \t") - first + 1));
  }
  return locations;
}

}  // namespace

BoardPlace::BoardPlace() = default;
BoardPlace::~BoardPlace() = default;

bool BoardPlace::Prepare(const Options& options, Reporter& report) {
  if (!options.trace.empty()) SetEnvironment("ZELPORT_TRACE", options.trace);
  if (options.sim) {
    std::string error;
    simBoard_ = StartInProcessBoard(error);
    if (!simBoard_) {
      report.Failure(error);
      return false;
    }
    location_ = simBoard_->Location();
    simulated_ = true;
  } else {
    location_ = options.port;
  }
  if (location_.empty()) return true;
  SetEnvironment("ZELPORT_SCAN", "0");
  SetEnvironment("ZELPORT_DEVICES", OpenableLocation(location_));
  return true;
}

std::optional<std::string> BoardPlace::LocationOf(int32_t index) const {
  if (!location_.empty()) return index == 0 ? std::optional(location_) : std::nullopt;
  if (index < 0) return std::nullopt;
  // The interface does not say which index is which device, so the same walk the library makes
  // (the machine's boards, then the listed locations) is made here.
  const zel::BoardSearch search = zel::FindBoard(index);
  if (search.found) return DisplayedLocation(search.location);
  // Without the machine's own boards, board N is the Nth location listed.
  const char* scan = std::getenv("ZELPORT_SCAN");
  if (scan == nullptr || std::string_view(scan) != "0") return std::nullopt;
  const std::vector<std::string> listed = ListedLocations();
  if (static_cast<size_t>(index) >= listed.size()) return std::nullopt;
  return listed[static_cast<size_t>(index)];
}

// --- one open board ---

OpenBoard::~OpenBoard() {
  // A command that returned early still hands the board back; ZelCloseHandle also stops auto
  // transfer when it runs.
  if (handle_ != ZEL_INVALID_HANDLE) ZelCloseHandle(handle_);
}

bool OpenBoard::Open(const Options& options, const BoardPlace& place, Reporter& report) {
  const auto started = std::chrono::steady_clock::now();
  handle_ = ZelOpenHandle(options.board);
  if (handle_ != ZEL_INVALID_HANDLE && handle_ != nullptr) {
    if (options.timeoutMs) ZelSetTimeOutMs(handle_, *options.timeoutMs);
    if (const std::optional<std::string> location = place.LocationOf(options.board))
      report.SetServer(NetworkAddressOf(*location).value_or(""));
    return true;
  }
  handle_ = ZEL_INVALID_HANDLE;
  const uint32_t code = ZelGetLastError();
  const std::string call = "ZelOpenHandle(" + std::to_string(options.board) + ")";
  std::string note;
  if (code == ZEL_ERR_OPEN_FAILED && place.LocationOf(options.board)) {
    // The library knows only that the open failed; the system knows why.
    const std::string location = *place.LocationOf(options.board);
    // The reason is looked for in what is left of the library's bound, so the whole failure takes
    // about as long as the open alone; a probe of a connection that timed out gets a moment only.
    constexpr int64_t kLeastProbeMs = 300;
    const int64_t spentMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    const auto probeMs =
        static_cast<uint32_t>(std::max<int64_t>(zel::kConnectBoundMs - spentMs, kLeastProbeMs));
    const std::optional<std::string> why =
        NetworkAddressOf(location) ? WhyLocationWontOpen(location, probeMs) : WhyDeviceWontOpen(location);
    if (why) {
      report.LibraryFailureBecause(call, code, "cannot open " + location + ": " + *why);
      return false;
    }
    note =
        location + " opens, so it may have been busy for a moment, or four boards are open in this process";
  } else if (code == ZEL_ERR_NO_BOARD && !place.Explicit()) {
    note = options.board == 0
               ? "no board found. Without one, try `zelctl demo` or `zelctl --sim COMMAND`, or start "
                 "zelsim and use `zelctl --port LOCATION` with the location it prints; `zelctl doctor` says "
                 "what keeps a board away"
               : "`zelctl list` shows the boards present";
  } else if (code == ZEL_ERR_NO_BOARD) {
    note = "--port and --sim give one board, at index 0";
  }
  report.LibraryFailure(call, code, note);
  return false;
}

bool OpenBoard::Close(Reporter& report) {
  if (handle_ == ZEL_INVALID_HANDLE) return true;
  const ZelHandle handle = handle_;
  handle_ = ZEL_INVALID_HANDLE;
  if (ZelCloseHandle(handle) == 1) return true;
  if (ZelGetLastError() != ZEL_ERR_LINK_LOST) report.LibraryFailure("ZelCloseHandle");
  return false;
}

// --- block transfers ---

namespace {

// Transfers this many exchanges or more show a progress bar (on a terminal only); shorter ones
// end before a bar would be worth reading.
constexpr size_t kProgressMinExchanges = 4;

template <typename Exchange>
bool Transfer(const char* function, const char* label, uint32_t address, size_t byteCount, Reporter& report,
              size_t& done, Exchange exchange) {
  const size_t bytesPerExchange = size_t{kWordsPerExchange} * 2;
  const size_t exchanges = (byteCount + bytesPerExchange - 1) / bytesPerExchange;
  const char* term = std::getenv("TERM");
  const bool drawable = IsTerminal(stderr) && (term == nullptr || std::string_view(term) != "dumb");
  ProgressBar progress(exchanges >= kProgressMinExchanges && drawable, label, byteCount);
  for (done = 0; done < byteCount;) {
    const auto words = static_cast<uint16_t>(std::min(bytesPerExchange, byteCount - done) / 2);
    const auto chunkAddress = static_cast<uint16_t>(address + done);
    if (exchange(chunkAddress, words, done) != 1) {
      progress.Finish();
      report.LibraryFailure(std::string(function) + "(" + Hex(chunkAddress, 4) + ", " +
                            std::to_string(words) + " words)");
      return false;
    }
    done += size_t{words} * 2;
    progress.Update(done);
  }
  return true;
}

}  // namespace

bool ReadBlock(ZelHandle board, uint32_t address, std::span<uint8_t> bytes, Reporter& report, size_t& done) {
  return Transfer("ZelReadData", "reading", address, bytes.size(), report, done,
                  [&](uint16_t chunkAddress, uint16_t words, size_t offset) {
                    return ZelReadData(board, chunkAddress, words, bytes.data() + offset);
                  });
}

bool WriteBlock(ZelHandle board, uint32_t address, std::span<const uint8_t> bytes, Reporter& report,
                size_t& done) {
  return Transfer("ZelWriteData", "writing", address, bytes.size(), report, done,
                  [&](uint16_t chunkAddress, uint16_t words, size_t offset) {
                    return ZelWriteData(board, chunkAddress, words, bytes.data() + offset);
                  });
}

}  // namespace zelctl
