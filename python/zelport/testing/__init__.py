# SPDX-License-Identifier: MIT
"""Test helpers: a scriptable virtual board, a virtual board that replays a capture, a
station of boards side by side, and the boards a test station is handed as they are plugged in
(Arrivals, wait_for_board).

>>> from zelport.testing import VirtualBoard, replay
>>> with VirtualBoard() as sim, sim.open() as board:
...     sim.set_word(0x0100, 0xBEEF)
...     assert board.read_word(0x0100) == 0xBEEF
...     sim.refuse()                              # the next request is refused
>>> with replay("field.pcapng") as location, zelport.open(location) as board:
...     print(hex(board.read_word(0x0100)))       # the recorded answer, or ReplayDiverged

Both run ``zelsim`` as a child process (``$ZELSIM``, then ``PATH``). The pytest plugin
(``zelport.pytest_plugin``) builds its fixtures on them.
"""

from __future__ import annotations

from typing import Optional

from .. import _opened
from .._divergence import ReplayDiverged
from ._arrivals import Arrivals, wait_for_board
from ._replaying import replay
from ._station import Station, open_traced
from ._virtual_board import Auto, Request, VirtualBoard
from ._zelsim import ControlError, find_zelsim

__all__ = ["Arrivals", "Auto", "ControlError", "ReplayDiverged", "Request", "Station", "VirtualBoard", "find_zelsim",
           "open_traced", "register_board", "replay", "wait_for_board"]


def register_board(board: object, capture: Optional[str] = None) -> None:
    """Tells the test bench that the running test uses `board`, whose wire capture is `capture`
    (a pcapng file; None: the file ZELPORT_TRACE named when the board was opened, if any).
    Boards opened while a test runs are known already; this is for a board opened before it (a
    lab driver's, a fixture's of wider scope), so that a failed test names its capture too.

    >>> zelport.testing.register_board(board)     # each test that uses the board
    """
    _opened.announce(board, capture)
