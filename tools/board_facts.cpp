/*
 * Asks a board for its id and firmware version and turns the answers into text or JSON. The first
 * call that fails ends the questions; its name and error code stay in BoardFacts, where the name
 * decides whether WriteBoardJson writes the answers or an error object.
 */
#include "board_facts.h"

#include <ostream>

#include "error_text.h"
#include "text_format.h"

namespace zelctl {
namespace {

void NoteFailure(BoardFacts& facts, const char* call) {
  facts.failedCall = call;
  // Read right after the failed call, before OpenAndAskBoard goes on to close the board with
  // another library call.
  facts.errorCode = ZelGetLastError();
}

}  // namespace

void AskBoard(ZelHandle board, BoardFacts& facts) {
  facts.boardId = ZelBoardID(board);
  if (facts.boardId < 0) return NoteFailure(facts, "ZelBoardID");
  facts.firmwareVersion = ZelGetFirmwareVersion(board);
  if (facts.firmwareVersion < 0) return NoteFailure(facts, "ZelGetFirmwareVersion");
}

void OpenAndAskBoard(BoardFacts& facts) {
  const ZelHandle board = ZelOpenHandle(facts.index);
  if (board == ZEL_INVALID_HANDLE || board == nullptr) return NoteFailure(facts, "ZelOpenHandle");
  AskBoard(board, facts);
  ZelCloseHandle(board);
}

// A negative version means none was read and shows as "-".
std::string FirmwareText(int32_t version) {
  return version < 0 ? std::string("-") : Hex(static_cast<uint32_t>(version), 3);
}

void WriteBoardJson(std::ostream& out, const BoardFacts& facts) {
  out << "{\"index\": " << facts.index << ", \"path\": ";
  if (facts.path) {
    out << JsonQuoted(*facts.path);
  } else {
    out << "null";
  }
  if (facts.ok()) {
    out << ", \"boardId\": " << facts.boardId << ", \"firmwareVersion\": " << facts.firmwareVersion
        << ", \"firmware\": " << JsonQuoted(FirmwareText(facts.firmwareVersion));
  } else {
    out << ", \"error\": {\"function\": " << JsonQuoted(facts.failedCall) << ", \"code\": " << facts.errorCode
        << ", \"meaning\": " << JsonQuoted(ErrorMeaning(facts.errorCode)) << "}";
  }
  out << "}";
}

}  // namespace zelctl
