#include "board_access.h"

#include <algorithm>
#include <vector>

#include "device_source.h"
#include "platform.h"

namespace zelctl {

// --- where the boards are ---

namespace {

// Until the library reads ZELPORT_DEVICES itself, this source shows discovery the one listed
// location, so --port and --sim work the same either way. It is the only place zelctl reaches
// below the public interface; it goes when the library's listed locations arrive.
class ListedLocationSource final : public zel::DeviceSource {
 public:
  explicit ListedLocationSource(std::string location) : location_(std::move(location)) {}
  bool ListDevices(std::vector<zel::DeviceRecord>& devices) override {
    devices.clear();
    zel::DeviceRecord board;
    board.instanceId = "USB\\VID_7F3E&PID_5A0C\\ZELCTL";
    board.service = "usbser";
    board.setupClass = "Ports";
    board.friendlyName = "Listed location (COM1)";
    devices.push_back(std::move(board));
    return true;
  }
  bool DevicePath(uint32_t portNumber, std::string& path) override {
    if (portNumber != 1) return false;
    path = location_;
    // A COM name opens through the device namespace, which also reaches COM10 and above.
    if (path.size() > 3 && (path.rfind("COM", 0) == 0 || path.rfind("com", 0) == 0)) path = "\\\\.\\" + path;
    return true;
  }

 private:
  std::string location_;
};

}  // namespace

struct BoardPlace::Internals {
  std::unique_ptr<InProcessBoard> simBoard;
  std::unique_ptr<ListedLocationSource> source;
};

BoardPlace::BoardPlace() : internals_(std::make_unique<Internals>()) {}

BoardPlace::~BoardPlace() {
  // Discovery must stop seeing the source before the source and its board go.
  if (internals_->source) zel::SetDeviceSource(nullptr);
}

bool BoardPlace::Prepare(const Options& options, Reporter& report) {
  if (!options.trace.empty()) SetEnvironment("ZELPORT_TRACE", options.trace);
  if (options.sim) {
    std::string error;
    internals_->simBoard = StartInProcessBoard(error);
    if (!internals_->simBoard) {
      report.Failure(error);
      return false;
    }
    location_ = internals_->simBoard->Location();
    simulated_ = true;
  } else {
    location_ = options.port;
  }
  if (location_.empty()) return true;
  SetEnvironment("ZELPORT_SCAN", "0");
  SetEnvironment("ZELPORT_DEVICES", location_);
  internals_->source = std::make_unique<ListedLocationSource>(location_);
  zel::SetDeviceSource(internals_->source.get());
  return true;
}

std::optional<std::string> BoardPlace::LocationOf(int32_t index) const {
  if (location_.empty() || index != 0) return std::nullopt;
  return location_;
}

// --- one open board ---

OpenBoard::~OpenBoard() {
  // A command that returned early still hands the board back; ZelCloseHandle also stops auto
  // transfer when it runs.
  if (handle_ != ZEL_INVALID_HANDLE) ZelCloseHandle(handle_);
}

bool OpenBoard::Open(const Options& options, const BoardPlace& place, Reporter& report) {
  handle_ = ZelOpenHandle(options.board);
  if (handle_ != ZEL_INVALID_HANDLE && handle_ != nullptr) {
    if (options.timeoutMs) ZelSetTimeOutMs(handle_, *options.timeoutMs);
    return true;
  }
  handle_ = ZEL_INVALID_HANDLE;
  const uint32_t code = ZelGetLastError();
  const std::string call = "ZelOpenHandle(" + std::to_string(options.board) + ")";
  std::string note;
  if (code == ZEL_ERR_OPEN_FAILED && place.LocationOf(options.board)) {
    // The library knows only that the open failed; the system knows why.
    const std::string location = *place.LocationOf(options.board);
    const std::optional<std::string> why = WhyDeviceWontOpen(location);
    if (why) {
      report.LibraryFailureBecause(call, code, "cannot open " + location + ": " + *why);
      return false;
    }
    note = location + " opens, so it may have been busy for a moment, or four boards are open in this process";
  } else if (code == ZEL_ERR_NO_BOARD && !place.Explicit()) {
    note = options.board == 0 ? "no board found. Without one, try `zelctl demo` or `zelctl --sim COMMAND`, or start "
                                "zelsim and use `zelctl --port PATH` with the path it prints"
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
  ProgressBar progress(exchanges >= kProgressMinExchanges && IsTerminal(stderr), label, byteCount);
  for (done = 0; done < byteCount;) {
    const auto words = static_cast<uint16_t>(std::min(bytesPerExchange, byteCount - done) / 2);
    const auto chunkAddress = static_cast<uint16_t>(address + done);
    if (exchange(chunkAddress, words, done) != 1) {
      progress.Finish();
      report.LibraryFailure(std::string(function) + "(" + Hex(chunkAddress, 4) + ", " + std::to_string(words) +
                            " words)");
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

bool WriteBlock(ZelHandle board, uint32_t address, std::span<const uint8_t> bytes, Reporter& report, size_t& done) {
  return Transfer("ZelWriteData", "writing", address, bytes.size(), report, done,
                  [&](uint16_t chunkAddress, uint16_t words, size_t offset) {
                    return ZelWriteData(board, chunkAddress, words, bytes.data() + offset);
                  });
}

}  // namespace zelctl
