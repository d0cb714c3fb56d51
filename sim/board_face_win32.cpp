// SPDX-License-Identifier: MIT
// Windows has no pseudo-terminals: the board shows a loopback TCP port, which the library reaches
// as socket://127.0.0.1:PORT.
#include "board_line.h"

namespace zel::sim {

BoardFace DefaultBoardFace() { return BoardFace{.kind = BoardFace::Kind::Tcp}; }

std::unique_ptr<BoardLine> MakePseudoTerminalLine() { return nullptr; }

}  // namespace zel::sim
