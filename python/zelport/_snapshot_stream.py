# SPDX-License-Identifier: MIT
"""The snapshot stream of a board: auto transfer for as long as a loop reads it, and no longer.

A stream starts auto transfer on its first read and stops it when it ends, whichever way that
is: the ``with`` block left, ``close()``, a read that failed, or the stream dropped (``break`` out
of a bare ``for``). The stop is shared by both faces (this one and zelport.aio's) through
StreamState, which holds no reference to the stream, so a finaliser can run it.
"""

from __future__ import annotations

import contextlib
import time
import weakref
from types import TracebackType
from typing import TYPE_CHECKING, Callable, Iterator, Optional, Type

from ._calls import calling
from .errors import Error

if TYPE_CHECKING:
    from .board import Board, Snapshot


def poll_seconds(interval: int, poll: Optional[float]) -> float:
    """How often the latest snapshot is read: `poll`, or half the interval taken as ms (5 ms to 0.2 s)."""
    return poll if poll is not None else min(0.2, max(0.005, int(interval) / 2000))


class StreamState:
    """Whether a stream's auto transfer runs, and the one stop that ends it."""

    def __init__(self, stop: Callable[[], object]) -> None:
        self._stop = stop
        self.running = False

    def stop(self) -> None:
        """Stops auto transfer once, if it was started; a board already closed (or whose stop
        fails: link lost) has nothing left to stop."""
        if not self.running:
            return
        self.running = False
        with contextlib.suppress(Error, ValueError, RuntimeError):
            self._stop()


def _stop_when_dropped(state: StreamState) -> None:
    # Run by the collector; inside a library call on this thread the board's lock is held and
    # the error code unread, so nothing is called then (as Board.__del__ does).
    if not calling():
        state.stop()


class SnapshotStream:
    """Each new snapshot of a board, once, while auto transfer runs; see Board.snapshots.

    >>> with board.snapshots(100) as stream:
    ...     for snapshot in stream:
    ...         if snapshot.mfr_value > 10:
    ...             break
    """

    def __init__(self, board: "Board", interval: int, poll: Optional[float] = None) -> None:
        self._board = board
        self._interval = interval
        self._every = poll_seconds(interval, poll)
        self._last: Optional["Snapshot"] = None
        self._done = False
        self._state = StreamState(board.stop_auto_transfer)
        self._finalizer = weakref.finalize(self, _stop_when_dropped, self._state)
        self._finalizer.atexit = False

    def _start(self) -> None:
        if not self._state.running and not self._done:
            self._board.start_auto_transfer(self._interval)
            self._state.running = True

    def close(self) -> None:
        """Stops auto transfer (once); the stream yields nothing more."""
        self._done = True
        self._state.stop()

    def __enter__(self) -> "SnapshotStream":
        self._start()
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __iter__(self) -> Iterator["Snapshot"]:
        return self

    def __next__(self) -> "Snapshot":
        if self._done:
            raise StopIteration
        try:
            self._start()
            while True:
                latest = self._board.snapshot()
                if latest is not None and latest != self._last:
                    self._last = latest
                    return latest
                time.sleep(self._every)
        except BaseException:
            # A failed read or Ctrl-C ends the stream here, not when the collector gets to it.
            self.close()
            raise
