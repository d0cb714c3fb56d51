# SPDX-License-Identifier: MIT
"""Test helpers: a scriptable virtual board, a virtual board that replays a capture, and the
boards a test station is handed as they are plugged in (Arrivals, wait_for_board).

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

from .._divergence import ReplayDiverged
from ._arrivals import Arrivals, wait_for_board
from ._replaying import replay
from ._virtual_board import Auto, Request, VirtualBoard
from ._zelsim import ControlError, find_zelsim

__all__ = ["Arrivals", "Auto", "ControlError", "ReplayDiverged", "Request", "VirtualBoard", "find_zelsim", "replay",
           "wait_for_board"]
