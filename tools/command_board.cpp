// list and info: which boards there are and what they say about themselves.
#include <iomanip>
#include <ostream>
#include <vector>

#include "board_environment.h"
#include "board_facts.h"
#include "command_support.h"
#include "error_text.h"
#include "text_format.h"

namespace zelctl {
namespace {

// With five or more boards ZelCountDevice gives no number; boards are then opened by index
// until one is missing, up to this bound.
constexpr int32_t kMaxListedBoards = 64;

// Opens the boards one after another and closes each before the next, so the limit on boards open
// at once does not matter here. A board that fails to open or answer still gets its entry, with
// the error in it.
std::vector<BoardFacts> GatherBoards(CommandContext& context, int32_t count) {
  std::vector<BoardFacts> boards;
  const int32_t limit = count < 0 ? kMaxListedBoards : count;
  for (int32_t index = 0; index < limit; ++index) {
    BoardFacts facts;
    facts.index = index;
    facts.path = context.environment.DevicePathOf(index);
    OpenAndAskBoard(facts);
    // Without a count, the first missing index marks the end of the boards. With a count, a
    // missing board is kept as a failed entry, so the list still has one entry per counted board.
    if (count < 0 && !facts.ok() && facts.errorCode == ZEL_ERR_NO_BOARD) break;
    boards.push_back(std::move(facts));
  }
  return boards;
}

void PrintBoardsReadable(std::ostream& out, const std::vector<BoardFacts>& boards) {
  if (boards.empty()) {
    out << "no boards found\n";
    return;
  }
  out << boards.size() << (boards.size() == 1 ? " board\n" : " boards\n");
  out << "index  id  firmware  path\n";
  for (const BoardFacts& facts : boards) {
    out << std::setw(5) << facts.index << "  ";
    if (facts.ok()) {
      // std::left stays set on the stream, unlike std::setw, so std::right must follow or the next
      // row's index and id would lose their right alignment.
      out << std::setw(2) << facts.boardId << "  " << std::left << std::setw(8)
          << FirmwareText(facts.firmwareVersion) << std::right << "  " << facts.path.value_or("?") << '\n';
    } else {
      // The dashes and blanks fill the id and firmware columns by hand, 2 and 8 wide, so the path
      // starts in the same column as in a good row.
      out << " -  -         " << facts.path.value_or("?") << "  (" << facts.failedCall << ": error "
          << facts.errorCode << ", " << ErrorMeaning(facts.errorCode) << ")\n";
    }
  }
}

}  // namespace

int RunList(CommandContext& context) {
  const int32_t count = ZelCountDevice();
  if (count < 0) context.err << "zelctl: five or more boards are present; at most four can be open at once\n";
  const std::vector<BoardFacts> boards = GatherBoards(context, count);
  if (context.options.json) {
    // The count written is the number of entries gathered, since ZelCountDevice may have given a
    // negative value.
    context.out << "{\"library\": " << JsonQuoted(LibraryVersion()) << ", \"count\": " << boards.size()
                << ", \"boards\": [";
    for (size_t i = 0; i < boards.size(); ++i) {
      context.out << (i == 0 ? "\n  " : ",\n  ");
      WriteBoardJson(context.out, boards[i]);
    }
    // An empty list closes on the same line, as "boards": []}.
    context.out << (boards.empty() ? "]}\n" : "\n]}\n");
  } else {
    PrintBoardsReadable(context.out, boards);
  }
  return kExitOk;
}

int RunInfo(CommandContext& context) {
  // WithBoard supplies the open handle, so AskBoard is used here and not OpenAndAskBoard, which
  // would open the board itself.
  return WithBoard(context, [&](ZelHandle board) {
    BoardFacts facts;
    facts.index = context.options.board;
    facts.path = context.environment.DevicePathOf(facts.index);
    AskBoard(board, facts);
    if (!facts.ok()) {
      PrintLibraryFailure(context.err, facts.failedCall);
      return kExitFailure;
    }
    // The timeout shown comes from the options or the library's default; it is not read back from
    // the handle.
    const int timeoutMs = context.options.timeoutMs.value_or(kLibraryDefaultTimeoutMs);
    if (context.options.json) {
      context.out << "{\"library\": " << JsonQuoted(LibraryVersion()) << ", \"timeoutMs\": " << timeoutMs
                  << ", \"board\": ";
      WriteBoardJson(context.out, facts);
      context.out << "}\n";
      return kExitOk;
    }
    context.out << "library   " << LibraryVersion() << '\n'
                << "board     " << facts.index << '\n'
                << "path      " << facts.path.value_or("?") << '\n'
                << "board id  " << facts.boardId << '\n'
                << "firmware  " << FirmwareText(facts.firmwareVersion) << '\n'
                << "timeout   " << timeoutMs << " ms\n";
    return kExitOk;
  });
}

}  // namespace zelctl
