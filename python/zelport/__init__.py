# SPDX-License-Identifier: MIT
"""zelport: the USB board that carries a VLK network-controller chip, from Python.

A thin layer over the zelport shared library (through ctypes): find boards, open one, read and
write the chip's memory and the protect table, and read the snapshots the board streams.

>>> import zelport
>>> with zelport.open() as board:
...     print(hex(board.read_word(0x0100)))
"""

from __future__ import annotations

import contextlib
import ctypes
import os
import time
from dataclasses import dataclass
from typing import Any, Iterator, List, Optional, Tuple, Union

from . import _checks, _divergence, _library
from ._calls import call, check
from ._codes import ZEL_ERR_OPEN_FAILED
from ._events import Event, EventKind, EventMonitor, events
from ._library import INVALID_HANDLE, discovery_lock
from ._open_reason import why_wont_open
from .board import Board, BytesLike, Snapshot
from .errors import (
    BoardBusyError,
    Error,
    LinkLostError,
    NoBoardError,
    OpenFailedError,
    TimeoutError,
    error_for,
)

__version__ = "1.0.0"

__all__ = [
    "Board",
    "BoardInfo",
    "BytesLike",
    "BoardBusyError",
    "Error",
    "Event",
    "EventKind",
    "EventMonitor",
    "LinkLostError",
    "NoBoardError",
    "OpenFailedError",
    "Snapshot",
    "TimeoutError",
    "boards",
    "count",
    "error_mode",
    "events",
    "open",
    "search",
    "version",
]

_MAX_BOARDS = 4
_SEARCH_BUSY = 0x80
_SEARCH_NONE = 0xFF


def version() -> str:
    """The library's version as "major.minor.patch".

    >>> zelport.version()
    '1.0.0'
    """
    packed, _ = call("ZelGetVersion")
    return f"{packed >> 8 & 0xFF}.{packed >> 4 & 0xF}.{packed & 0xF}"


def error_mode() -> str:
    """How the library keeps error codes in this process: "thread" (each thread its own code,
    so calls on different boards run at the same time) or "process" (one code for the process,
    so the package lets one library call run at a time).

    The package sets ZELPORT_ERRORS=thread for its process when the variable is unset; a user
    who sets another value gets "process".

    >>> zelport.error_mode()
    'thread'
    """
    return "thread" if _library.codes_per_thread else "process"


def count() -> int:
    """The number of boards present, 0 to 4; 5 stands for five or more (the library serves four).

    >>> zelport.count()
    1
    """
    with discovery_lock:
        number, _ = call("ZelCountDevice")
    return _MAX_BOARDS + 1 if number == -1 else int(number)


def search() -> List[Union[int, str]]:
    """Each present board's id (0 to 3) by index, or why it could not be read.

    Every board is opened, identified and closed in turn; a board whose port could not be opened
    (busy, for instance open already in this process or another, missing or not permitted) shows
    as the reason "port could not be opened".

    >>> zelport.search()
    [1, 'port could not be opened']
    """
    number = ctypes.c_uint8()
    ids = (ctypes.c_uint8 * _MAX_BOARDS)()
    with discovery_lock:
        check("ZelSearchBoard", ctypes.byref(number), ids)
    if number.value == _SEARCH_NONE:
        return ["not searched: five or more boards are present"] * _MAX_BOARDS
    found: List[Union[int, str]] = []
    for entry in ids[: number.value]:
        if entry == _SEARCH_BUSY:
            found.append("port could not be opened")
        elif entry == _SEARCH_NONE:
            found.append("could not be opened")
        else:
            found.append(entry)
    return found


@dataclass(frozen=True)
class BoardInfo:
    """One board as :func:`boards` finds it.

    >>> zelport.boards()[0]
    BoardInfo(index=0, id=1, location='/dev/pts/7', problem=None)
    """

    index: int  #: what :func:`open` takes
    id: Optional[int]  #: the board id, 0 to 3; None when it could not be identified
    location: Optional[str]  #: where it is, for a board listed in ZELPORT_DEVICES; None otherwise
    problem: Optional[str]  #: None, or why it was not identified


# Why a board was not identified, from ZelSearchBoard's id byte.
_OPEN_FAILED = "could not be opened (ZEL_ERR_OPEN_FAILED)"
_NOT_IDENTIFIED = "could not be opened or identified"
_TOO_MANY = "not searched: five or more boards are present"


def _listed_locations() -> List[str]:
    # As the library splits ZELPORT_DEVICES: on ';', blanks around an entry dropped, empty
    # entries ignored. The library reads the variable at every discovery, so this is current.
    text = os.environ.get("ZELPORT_DEVICES", "")
    return [entry.strip() for entry in text.split(";") if entry.strip()]


def _listed_location(index: int) -> Optional[str]:
    """The location of board `index` when only listed locations count (ZELPORT_SCAN=0); None when
    the machine's boards count too (the library alone knows where those are)."""
    if os.environ.get("ZELPORT_SCAN", "").strip(" ") != "0":
        return None
    listed = _listed_locations()
    return listed[index] if index < len(listed) else None


def boards() -> List[BoardInfo]:
    """Every board present: its index, its id and, where the library was told it, its location.

    Each board is opened, identified and closed in turn (as :func:`search` does). The library
    lists the machine's own boards first and those of ZELPORT_DEVICES after them; only the
    latter have a location it knows.

    >>> [(board.index, board.id, board.location) for board in zelport.boards()]
    [(0, 1, 'socket://lab:4001')]
    """
    number = ctypes.c_uint8()
    ids = (ctypes.c_uint8 * _MAX_BOARDS)()
    with discovery_lock:
        listed = _listed_locations()
        present = count()
        check("ZelSearchBoard", ctypes.byref(number), ids)
    if number.value == _SEARCH_NONE:
        return [BoardInfo(index, None, None, _TOO_MANY) for index in range(_MAX_BOARDS)]
    # Listed locations always count, reachable or not, so the machine's boards are the rest.
    machine = present - len(listed)
    found = []
    for index, entry in enumerate(ids[: number.value]):
        location = listed[index - machine] if 0 <= machine <= index < present else None
        if entry == _SEARCH_BUSY:
            found.append(BoardInfo(index, None, location, _OPEN_FAILED))
        elif entry == _SEARCH_NONE:
            found.append(BoardInfo(index, None, location, _NOT_IDENTIFIED))
        else:
            found.append(BoardInfo(index, int(entry), location, None))
    return found


def open(index: Union[int, str] = 0) -> Board:  # noqa: A001 - zelport.open, like io.open
    """Opens the board at `index` (0 is the first board found), or the board at a location.

    A location is what ZELPORT_DEVICES takes (a device path such as "/dev/ttyACM0" or "COM3",
    "socket://HOST:PORT", "rfc2217://HOST:PORT", the TLS forms): that board alone is opened, as
    with ZELPORT_SCAN=0 ZELPORT_DEVICES=LOCATION, and the environment is left as it was (the
    package keeps both variables set from its import on, empty where they were unset, which the
    library reads the same).

    Raises NoBoardError when no board has that index and OpenFailedError when its port could
    not be opened, with the system's reason where the board's location is known: BoardBusyError,
    one kind of OpenFailedError, when the system says the port is held (for a board on another
    machine, e.g. "in use by another client at HOST:PORT"). An open that goes nowhere fails
    within about 2 s, as the library's does.

    >>> with zelport.open(0) as board:
    ...     board.firmware_version
    291
    >>> zelport.open("socket://127.0.0.1:5000").location
    'socket://127.0.0.1:5000'
    """
    if isinstance(index, str):
        location = _one_location(index)
        return _open(0, listing=location)
    return _open(_checked_index(index), listing=None)


def _checked_index(index: int) -> int:
    index = _checks.integer("index", index)
    if index < 0:
        raise ValueError(f"index {index} is negative: boards are counted from 0")
    if index > 0x7FFFFFFF:
        raise ValueError(f"index {index} is above the largest index, 2147483647")
    return index


def _one_location(location: str) -> str:
    location = location.strip()
    if not location or ";" in location:
        raise ValueError(f"{location!r} is not one location (a path, or socket://HOST:PORT and the like)")
    return location


def _open(index: int, listing: Optional[str]) -> Board:
    """Opens board `index`; with `listing`, of that one location alone (ZELPORT_SCAN=0
    ZELPORT_DEVICES=listing for the discovery, and the environment put back after)."""
    started = time.monotonic()
    opened: Optional[Tuple[Any, int]] = None
    with discovery_lock, _listed_alone(listing):
        location = _listed_location(index)
        if _library.opens_from_count:
            # This thread's next open takes board `index` of this count, whatever the
            # environment holds by then; so the open itself holds up no other discovery.
            call("ZelCountDevice")
        else:
            opened = call("ZelOpenHandle", index)  # the library discovers again as it opens
    handle, code = opened if opened is not None else call("ZelOpenHandle", index)
    if handle is None or handle == INVALID_HANDLE:
        raise _open_failure(code, location, started)
    return Board(handle, index, location)


@contextlib.contextmanager
def _listed_alone(location: Optional[str]) -> Iterator[None]:
    """With a location, lists it alone for the block: ZELPORT_SCAN=0, ZELPORT_DEVICES=location.
    A variable is put back by value, an unset one as empty (the library reads both alike): a
    name taken out and added again could move the environment under another thread's open."""
    if location is None:
        yield
        return
    saved = {name: os.environ.get(name, "") for name in _library.LISTING_VARIABLES}
    os.environ["ZELPORT_DEVICES"] = location
    os.environ["ZELPORT_SCAN"] = "0"
    try:
        yield
    finally:
        os.environ.update(saved)


def _open_failure(code: int, location: Optional[str], started: float) -> Error:
    """The error of a failed open. The library says only that the port could not be opened; where
    the board's location is known, the package looks at it to say why (the system's reason,
    another client, a TLS refusal), within what is left of the open's bound."""
    error = error_for(code, "ZelOpenHandle")
    _divergence.raise_if_diverged(error)
    if location is None or code != ZEL_ERR_OPEN_FAILED:
        return error
    found = why_wont_open(location, started)
    if found is None:
        return error
    return error_for(code, "ZelOpenHandle", found.text, busy=found.busy)
