# SPDX-License-Identifier: MIT
"""Boards handed to a test station one at a time, as they are plugged in."""

from __future__ import annotations

import time
from types import TracebackType
from typing import Dict, Optional, Type

from .._events import Event, EventKind, EventMonitor, events
from ..errors import OpenFailedError


class Arrivals:
    """Each board that is present or plugged in, handed out once per arrival, oldest first.

    A board present when this opens counts as arrived (the operator plugged it before the run
    started). A board handed out is not handed out again until it leaves and comes back; a board
    that comes and goes before its turn is dropped.

    >>> with zelport.testing.Arrivals() as arrivals:
    ...     for _ in range(3):
    ...         with zelport.open(arrivals.next(timeout=120).location) as board:
    ...             check(board)
    """

    def __init__(self) -> None:
        self._monitor: EventMonitor = events()
        # Location: the event that announced it (still waiting), or None (handed out, still present).
        self._present: Dict[str, Optional[Event]] = {}

    def next(self, timeout: Optional[float] = None) -> Event:
        """The next board's arrival (its ``location`` for zelport.open), waiting up to timeout
        seconds (None: as long as it takes).

        Raises TimeoutError (the builtin) when no board came in time, and
        zelport.OpenFailedError when a board appeared whose port would not open (the library's
        reason): a station's operator hears of a faulty board at once, not after the timeout.
        """
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            for location, waiting in self._present.items():
                if waiting is not None:
                    self._present[location] = None
                    return waiting
            remaining = None if deadline is None else deadline - time.monotonic()
            event = self._monitor.next(remaining)
            if event is None:
                if self._monitor.closed:
                    raise ValueError("the arrivals were closed while a board was awaited")
                raise TimeoutError(f"no board arrived within {timeout:g} s")
            self._learn(event)

    def _learn(self, event: Event) -> None:
        if event.kind is EventKind.ARRIVED:
            # Handed out and not seen leaving: the same board still (as after a reopen, below).
            self._present.setdefault(event.location, event)
        elif event.kind is EventKind.LEFT:
            self._present.pop(event.location, None)
        elif event.kind is EventKind.UNOPENABLE:
            self._present.pop(event.location, None)
            raise OpenFailedError(2, "ZelEventsNext", event.detail)
        else:
            self._start_again()

    def _start_again(self) -> None:
        """After an overflow: a new monitor's first events say which boards are there now. Those
        handed out and still there stay handed out; those gone are forgotten; new ones wait."""
        self._monitor.close()
        self._monitor = events()
        there = set()
        while True:
            # The first events are queued before events() returns: none of them needs a wait.
            event = self._monitor.next(timeout=0)
            if event is None:
                break
            if event.kind is EventKind.ARRIVED:
                there.add(event.location)
                self._present.setdefault(event.location, event)
        for location in [known for known in self._present if known not in there]:
            del self._present[location]

    def close(self) -> None:
        self._monitor.close()

    def __enter__(self) -> "Arrivals":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()


def wait_for_board(timeout: Optional[float] = None) -> Event:
    """The first board present or plugged in, waiting up to timeout seconds: its arrival, whose
    ``location`` zelport.open takes. Errors as :meth:`Arrivals.next`.

    >>> board = zelport.open(zelport.testing.wait_for_board(timeout=60).location)
    """
    with Arrivals() as arrivals:
        return arrivals.next(timeout)
