// What list and info tell about one board, gathered through the public interface, and its
// readable and JSON forms.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "zelport.h"

namespace zelctl {

struct BoardFacts {
  int32_t index = 0;
  std::optional<std::string> path;
  int32_t boardId = -1;
  int32_t firmwareVersion = -1;
  // The call that failed and its error code, when the board could not be opened or asked.
  std::string failedCall;
  uint32_t errorCode = ZEL_OK;

  bool ok() const { return failedCall.empty(); }
};

// Asks an open board for its id and firmware version.
void AskBoard(ZelHandle board, BoardFacts& facts);
// Opens the board at facts.index, asks it and closes it again.
void OpenAndAskBoard(BoardFacts& facts);

std::string FirmwareText(int32_t version);
// One JSON object, no trailing newline.
void WriteBoardJson(std::ostream& out, const BoardFacts& facts);

}  // namespace zelctl
