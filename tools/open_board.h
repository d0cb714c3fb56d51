// One board opened for the length of a command: opened by index, given the --timeout setting,
// and closed again on every path.
#pragma once

#include <iosfwd>

#include "options.h"
#include "zelport.h"

namespace zelctl {

class OpenBoard {
 public:
  OpenBoard() = default;
  ~OpenBoard();
  OpenBoard(const OpenBoard&) = delete;
  OpenBoard& operator=(const OpenBoard&) = delete;

  // Opens board options.board; prints the failure on err and returns false when it cannot.
  bool Open(const Options& options, std::ostream& err);
  // Closes the board, printing a failure on err. True when the board is closed (or never was open).
  bool Close(std::ostream& err);
  ZelHandle handle() const { return handle_; }

 private:
  ZelHandle handle_ = ZEL_INVALID_HANDLE;
};

}  // namespace zelctl
