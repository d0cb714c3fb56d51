# SPDX-License-Identifier: MIT
"""Boards arriving and leaving, as events, from the events companion library.

>>> with zelport.events() as monitor:
...     for event in monitor:
...         print(event.kind, event.location)
arrived /dev/ttyACM0
left /dev/ttyACM0

The first events describe the boards present when the monitor opens (one ``arrived`` each);
then each board that appears is ``arrived`` once its port opens, each that goes ``left``; a
board whose port does not open within 2 s of appearing is ``unopenable`` (``detail`` says why),
and ``arrived`` later if it opens then. ``overflow`` says events were lost: count the boards
again rather than trust what earlier events built. Boards are the ones :func:`zelport.count`
sees: the machine's (unless ZELPORT_SCAN=0), then those listed in ZELPORT_DEVICES, read when the
monitor opens; a listed device path comes and goes with its file, a network location is present
from the first events on and never leaves.

Waiting costs nothing while no board changes. The blocking iterator and :meth:`EventMonitor.next`
wait on the library's descriptor with poll(); the async iterator has the event loop watch the
same descriptor (``loop.add_reader``, no thread). On Windows the descriptor is an event HANDLE,
which asyncio cannot watch: an async wait there takes a thread of the loop's default executor
for as long as it waits.

The library is ``libzelport-events.so.1`` (``zelport_events.dll``), loaded on the first call of
:func:`events`: from ZELPORT_EVENTS_LIBRARY when that is set (the only place tried), else beside
the zelport library in use, beside the package, then through the system's loader.
"""

from __future__ import annotations

import asyncio
import ctypes
import enum
import os
import threading
import time
from dataclasses import dataclass
from types import TracebackType
from typing import Optional, Type

from . import _events_library, _library
from ._ready_signal import ReadySignal

__all__ = ["Event", "EventKind", "EventMonitor", "events"]


class EventKind(str, enum.Enum):
    """What happened; a str, so ``event.kind == "arrived"`` holds too."""

    ARRIVED = "arrived"  #: a board is present and its port opens
    LEFT = "left"  #: a board announced before is gone
    UNOPENABLE = "unopenable"  #: a board appeared, but its port did not open in time
    OVERFLOW = "overflow"  #: events were lost: count the boards again

    def __str__(self) -> str:
        return self.value


_KINDS = {
    _events_library.ARRIVED: EventKind.ARRIVED,
    _events_library.LEFT: EventKind.LEFT,
    _events_library.UNOPENABLE: EventKind.UNOPENABLE,
    _events_library.OVERFLOW: EventKind.OVERFLOW,
}


@dataclass(frozen=True)
class Event:
    """One event of a :class:`EventMonitor`."""

    kind: EventKind
    #: The board's location, as zelport.open(LOCATION) and ZELPORT_DEVICES take it ("" for overflow).
    location: str
    vendor_id: Optional[int]  #: the USB vendor ID; None when the board's USB identity is unknown
    product_id: Optional[int]  #: the USB product ID; None when unknown
    serial_number: Optional[str]  #: the USB serial number; None when unknown
    interface_number: Optional[int]  #: the port's USB interface; None when unknown
    #: When the library saw the change, in seconds: on Linux the clock of time.monotonic(), on
    #: Windows QueryPerformanceCounter's.
    time: float
    #: Why, for unopenable; "overflow: enumerate again" for overflow; else "".
    detail: str


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", errors="replace")


def _event_from(raw: _events_library.ZelEvent) -> Event:
    known = bool(raw.hasUsbIdentity)
    return Event(
        # A kind newer than this package knows says at least that the picture changed.
        kind=_KINDS.get(raw.kind, EventKind.OVERFLOW),
        # A path as the system names it, so that it opens again as given.
        location=os.fsdecode(raw.location),
        vendor_id=int(raw.vendorId) if known else None,
        product_id=int(raw.productId) if known else None,
        serial_number=_text(raw.serialNumber) if known else None,
        interface_number=int(raw.interfaceNumber) if raw.interfaceNumber >= 0 else None,
        time=raw.timeNs / 1e9,
        detail=_text(raw.detail),
    )


class EventMonitor:
    """A monitor of boards arriving and leaving; get one with :func:`events`.

    An iterator (blocking) and an async iterator over the same events; iteration ends when the
    monitor is closed, also from another thread. ``with`` and ``async with`` close it. One
    thread or task at a time takes its events.
    """

    def __init__(self, library: ctypes.CDLL, pointer: int) -> None:
        self._library = library
        self._descriptor = int(library.ZelEventsDescriptor(pointer))
        self._signal = ReadySignal(self._descriptor)
        self._taken = _events_library.ZelEvent()  # one buffer, reused under the lock
        self._lock = threading.Lock()
        self._async_waiting = False
        self._pointer: Optional[int] = pointer  # last: a monitor half made is not closed twice

    @property
    def closed(self) -> bool:
        return self._pointer is None

    def fileno(self) -> int:
        """The library's descriptor, readable while events are queued (a HANDLE on Windows),
        for a program's own poll or selector. Do not read from it; it closes with the monitor."""
        if self._pointer is None:
            raise ValueError("the monitor is closed")
        return self._descriptor

    def _take(self) -> Optional[Event]:
        with self._lock:
            if self._pointer is None:
                return None
            if self._library.ZelEventsNext(self._pointer, ctypes.byref(self._taken)) != 1:
                return None
            return _event_from(self._taken)

    def next(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event, waiting up to timeout seconds for one (None: as long as it takes, 0:
        not at all). None when none came in time, or when the monitor is closed.

        >>> monitor.next(timeout=5)
        Event(kind=<EventKind.LEFT: 'left'>, location='/dev/ttyACM0', ...)
        """
        deadline = None if timeout is None else time.monotonic() + max(0.0, float(timeout))
        while True:
            event = self._take()
            if event is not None or self._pointer is None:
                return event
            remaining = None if deadline is None else deadline - time.monotonic()
            if remaining is not None and remaining <= 0:
                return None
            self._signal.wait(remaining)

    async def next_async(self, timeout: Optional[float] = None) -> Optional[Event]:
        """As :meth:`next`, awaited: the event loop goes on while it waits."""
        if timeout is None:
            return await self._next_async()
        try:
            return await asyncio.wait_for(self._next_async(), max(0.0, float(timeout)))
        except asyncio.TimeoutError:
            return None

    async def _next_async(self) -> Optional[Event]:
        if self._async_waiting:
            raise RuntimeError("another task is already waiting for this monitor's next event")
        self._async_waiting = True
        try:
            while True:
                event = self._take()
                if event is not None or self._pointer is None:
                    return event
                await self._signal.wait_async()
        finally:
            self._async_waiting = False

    def close(self) -> None:
        """Stops the monitor; events still queued are dropped. A second call does nothing."""
        with self._lock:
            pointer, self._pointer = self._pointer, None
            if pointer is None:
                return
            self._library.ZelEventsClose(pointer)
        self._signal.end()

    def __iter__(self) -> "EventMonitor":
        return self

    def __next__(self) -> Event:
        event = self.next()
        if event is None:
            raise StopIteration
        return event

    def __aiter__(self) -> "EventMonitor":
        return self

    async def __anext__(self) -> Event:
        event = await self._next_async()
        if event is None:
            raise StopAsyncIteration
        return event

    def __enter__(self) -> "EventMonitor":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    async def __aenter__(self) -> "EventMonitor":
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        # A monitor dropped unclosed would keep the library's thread and descriptors.
        if getattr(self, "_pointer", None) is not None:
            self.close()

    def __repr__(self) -> str:
        return f"<zelport.EventMonitor {'closed' if self.closed else 'open'}>"


def events() -> EventMonitor:
    """Opens a monitor of boards arriving and leaving (see the module's text).

    Raises ImportError when the events library is not found (the message names each place
    tried) and OSError with the library's reason when the monitor cannot open.

    >>> for event in zelport.events():
    ...     if event.kind == "arrived":
    ...         break
    """
    library = _events_library.library()
    reason = ctypes.create_string_buffer(512)
    # Opening by location sets ZELPORT_DEVICES for the length of its count; the monitor reads the
    # variable once, here, and should read the user's list.
    with _library.discovery_lock:
        pointer = library.ZelEventsOpen(reason, len(reason))
    if not pointer:
        raise OSError(f"ZelEventsOpen failed: {_text(reason.value) or 'no reason given'}")
    try:
        return EventMonitor(library, int(pointer))
    except BaseException:
        library.ZelEventsClose(pointer)
        raise
