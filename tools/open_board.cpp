#include "open_board.h"

#include <ostream>
#include <string>

#include "error_text.h"

namespace zelctl {

OpenBoard::~OpenBoard() {
  // A command that returned early still hands the board back; ZelCloseHandle also stops auto
  // transfer when it runs.
  if (handle_ != ZEL_INVALID_HANDLE) ZelCloseHandle(handle_);
}

bool OpenBoard::Open(const Options& options, std::ostream& err) {
  handle_ = ZelOpenHandle(options.board);
  if (handle_ == ZEL_INVALID_HANDLE || handle_ == nullptr) {
    handle_ = ZEL_INVALID_HANDLE;
    PrintLibraryFailure(err, "ZelOpenHandle(" + std::to_string(options.board) + ")");
    return false;
  }
  if (options.timeoutMs) ZelSetTimeOutMs(handle_, *options.timeoutMs);
  return true;
}

bool OpenBoard::Close(std::ostream& err) {
  if (handle_ == ZEL_INVALID_HANDLE) return true;
  if (ZelCloseHandle(handle_) != 1) {
    PrintLibraryFailure(err, "ZelCloseHandle");
    return false;
  }
  handle_ = ZEL_INVALID_HANDLE;
  return true;
}

}  // namespace zelctl
