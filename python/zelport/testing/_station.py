# SPDX-License-Identifier: MIT
"""A test station: boards opened side by side, handed to test after test in a known state.

The boards are virtual (a zelsim each) or real (indexes and locations). A board handed to an
earlier test is put back before the next one gets it; "known state" is:

- every board: open and answering (a board left closed or link-lost is opened again; a virtual
  one is plugged back in first), auto transfer stopped, the request timeout back to 1000 ms;
- a virtual board besides: no fault queued, every memory word holding its address and protect
  entry i eight bytes of i (zelsim's pattern), and no request remembered.

A real board's memory belongs to the device under test and is left as the last test left it, as
are the reader's pause (set_pause) and a virtual board's reset count.
"""

from __future__ import annotations

import contextlib
import os
from typing import Any, List, Optional, Sequence, Union

from .. import _library, _opened
from ..board import DEFAULT_TIMEOUT_MS, Board
from ..errors import Error
from ._virtual_board import VirtualBoard

Target = Union[int, str]

MAX_BOARDS = 4  # the library serves four open boards
_AUTO_STOPPED = 8  # ZEL_ERR_AUTO_STOPPED: nothing to stop
_PATTERN = b"".join(address.to_bytes(2, "little") for address in range(0, 0x2400, 2))


def open_traced(target: Target, capture: Optional[str]) -> Board:
    """Opens a board; with a capture, ZELPORT_TRACE names it for this open only (the library
    reads it when a board opens)."""
    import zelport

    if capture is None:
        return zelport.open(target)
    with _library.discovery_lock:
        # Only ever a new value for the name, never a removed one: another thread's open may be
        # reading the environment (the package gives the name a value when it loads).
        saved = os.environ.get(_library.TRACE_VARIABLE, "")
        os.environ[_library.TRACE_VARIABLE] = capture.replace("%", "%%")
        try:
            return zelport.open(target)
        finally:
            os.environ[_library.TRACE_VARIABLE] = saved


class _Slot:
    def __init__(self, target: Target, sim: Optional[VirtualBoard]) -> None:
        self.target = target
        self.sim = sim
        self.board: Optional[Board] = None
        self.capture: Optional[str] = None  # the file its board records to
        self.board_id: Any = None
        self.firmware_version: Any = None
        self.handed_out = False


class Station:
    """Boards side by side: `real` indexes or locations, or (None) virtual boards made as asked;
    with `capture`, they record to that file (else to ZELPORT_TRACE's as it is at each open).

    >>> with Station(None) as station:
    ...     first, second = station.hand_out(2)
    """

    def __init__(self, real: Optional[Sequence[Target]] = None, capture: Optional[str] = None) -> None:
        self._real = list(real) if real is not None else None
        self.capture = capture
        self._slots: List[_Slot] = []

    @property
    def virtual(self) -> bool:
        return self._real is None

    @property
    def available(self) -> int:
        """How many boards this station can give: the real ones listed, or four virtual ones."""
        return MAX_BOARDS if self._real is None else len(self._real)

    def virtual_board(self, position: int) -> VirtualBoard:
        """The virtual board at `position` (from 0), started if it was not; the board is not
        opened by this."""
        if self._real is not None:
            raise ValueError("this station's boards are real")
        while len(self._slots) <= position:
            self._slots.append(self._new_slot(len(self._slots)))
        sim = self._slots[position].sim
        assert sim is not None
        return sim

    def facts(self, count: int) -> List[Any]:
        """(board id, firmware version) of the first `count` boards, asked when each was opened."""
        return [(slot.board_id, slot.firmware_version) for slot in self._slots[:count]]

    def hand_out(self, count: int) -> List[Board]:
        """The first `count` boards, open and in the known state; more are opened as needed."""
        if not 1 <= count <= self.available:
            raise ValueError(f"this station has {self.available} boards; {count} were asked for")
        boards = []
        for position in range(count):
            if position == len(self._slots):
                self._slots.append(self._new_slot(position))
            slot = self._slots[position]
            if slot.handed_out:
                self._restore(slot)
            elif slot.board is None:
                self._open(slot)
            slot.handed_out = True
            assert slot.board is not None
            boards.append(slot.board)
        for slot in self._slots[:count]:
            if slot.sim is not None:
                slot.sim.clear_requests()  # each test sees its own requests
        return boards

    def _new_slot(self, position: int) -> _Slot:
        if self._real is not None:
            return _Slot(self._real[position], None)
        sim = VirtualBoard()
        return _Slot(sim.location, sim)

    def _open(self, slot: _Slot) -> None:
        slot.board = open_traced(slot.target, self.capture)
        slot.capture = self.capture if self.capture is not None else _opened.capture_now()
        slot.board_id = slot.board.board_id
        slot.firmware_version = slot.board.firmware_version

    def _restore(self, slot: _Slot) -> None:
        assert slot.board is not None
        if slot.sim is not None:
            slot.sim.clear_faults()
        if not slot.board.closed:
            slot.board.timeout_ms = DEFAULT_TIMEOUT_MS  # before the stop, which waits that long
        if not self._answers(slot.board):
            with contextlib.suppress(Error, ValueError):
                slot.board.close()
            if slot.sim is not None:
                slot.sim.replug()
            self._open(slot)
        if slot.sim is not None:
            assert slot.board is not None
            slot.board.load(_PATTERN)
            for index in range(64):
                slot.sim.set_protect(index, bytes([index]) * 8)

    @staticmethod
    def _answers(board: Board) -> bool:
        """Stops auto transfer; False when the board is closed or did not answer (link lost)."""
        if board.closed:
            return False
        try:
            board.stop_auto_transfer()
        except Error as error:
            return error.code == _AUTO_STOPPED
        return True

    def set_aside(self, position: int) -> None:
        """Closes the board at `position`, so that a test may open it itself; it is opened again
        when it is next handed out."""
        board = self._slots[position].board
        if board is not None:
            with contextlib.suppress(Error, ValueError):
                board.close()

    def announce(self, count: int) -> None:
        """Tells whoever listens (a test bench keeping captures) of the first `count` boards and
        the capture they record to."""
        for slot in self._slots[:count]:
            if slot.board is not None:
                _opened.announce(slot.board, slot.capture)

    def close(self) -> None:
        """Closes every board and stops every virtual one."""
        for slot in self._slots:
            if slot.board is not None:
                with contextlib.suppress(Error, ValueError):
                    slot.board.close()
            if slot.sim is not None:
                slot.sim.close()
        self._slots = []

    def __enter__(self) -> "Station":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()
