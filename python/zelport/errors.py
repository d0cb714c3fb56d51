"""The exceptions that zelport raises when the library reports a failure."""

from __future__ import annotations

import builtins
from typing import Dict, Optional, Tuple, Type

# code: (name in include/zelport.h, meaning)
CODES: Dict[int, Tuple[str, str]] = {
    0: ("ZEL_OK", "success"),
    1: ("ZEL_ERR_NO_BOARD", "no board with that index is present"),
    2: (
        "ZEL_ERR_OPEN_FAILED",
        "the board's port could not be opened (it is busy, missing or not permitted), "
        "or four boards are open",
    ),
    3: ("ZEL_ERR_NOT_OPEN", "the handle is not open"),
    4: ("ZEL_ERR_INVALID_ARG", "invalid argument"),
    6: ("ZEL_ERR_COMM", "the board refused or gave a wrong answer, or no snapshot is ready"),
    7: ("ZEL_ERR_AUTO_RUNNING", "auto transfer is already running"),
    8: ("ZEL_ERR_AUTO_STOPPED", "auto transfer is not running"),
    9: ("ZEL_ERR_TIMEOUT", "no answer in time; the board is link-lost now, open it again"),
    10: ("ZEL_ERR_TIMEOUT_FATAL", "no answer in time and the recovery failed; open the board again"),
    11: ("ZEL_ERR_LINK_LOST", "an earlier request went unanswered: close the board and open it again"),
    12: ("ZEL_ERR_BAD_FIRMWARE", "the board's firmware version is 0 or above 0x199"),
    13: ("ZEL_ERR_SEQUENCE", "the answer belonged to another request"),
    99: ("ZEL_ERR_NOT_CALLED", "no function has been called since the library was loaded"),
}


class Error(Exception):
    """A library function failed.

    ``code`` is the library's error code, ``name`` its ``ZEL_ERR_...`` name and ``function``
    the library function that failed.

    >>> try:
    ...     board.read_word(0x0100)
    ... except zelport.Error as error:
    ...     print(error.code, error.name, error.function)
    11 ZEL_ERR_LINK_LOST ZelReadWord
    """

    def __init__(self, code: int, function: str, reason: Optional[str] = None) -> None:
        name, meaning = CODES.get(code, (f"ZEL_ERR_{code}", "unknown error code"))
        # The system's own reason, where the package found one, in place of the code's meaning.
        super().__init__(f"{function} failed with {name} ({code}): {reason or meaning}")
        self.code = code
        self.name = name
        self.function = function


class NoBoardError(Error):
    """No board with that index is present (code 1).

    >>> zelport.open(3)
    Traceback (most recent call last):
    zelport.errors.NoBoardError: ZelOpenHandle failed with ZEL_ERR_NO_BOARD (1): ...
    """


class OpenFailedError(Error):
    """The board's port could not be opened (code 2): it is busy, missing or not permitted, or
    four boards are open. Where the package can tell the board's location (``ZELPORT_SCAN=0``),
    it tries the location itself and the message gives the system's reason.

    >>> zelport.open(0)
    Traceback (most recent call last):
    zelport.errors.OpenFailedError: ZelOpenHandle failed with ZEL_ERR_OPEN_FAILED (2): ...
    """


class BoardBusyError(OpenFailedError):
    """The board's port could not be opened because another program (or this one) holds it:
    raised for code 2 only when the system says so; otherwise the error is an OpenFailedError.

    >>> first = zelport.open(0); zelport.open(0)
    Traceback (most recent call last):
    zelport.errors.BoardBusyError: ZelOpenHandle failed with ZEL_ERR_OPEN_FAILED (2): ...
    """


class TimeoutError(Error, builtins.TimeoutError):
    """The board did not answer in time (codes 9 and 10); the board must be opened again.

    Also a builtin ``TimeoutError``, so ``except TimeoutError`` catches it.

    >>> board.read_word(0)
    Traceback (most recent call last):
    zelport.errors.TimeoutError: ZelReadWord failed with ZEL_ERR_TIMEOUT (9): ...
    """


class LinkLostError(Error):
    """An earlier request on this board went unanswered (code 11): close it and open it again.

    >>> board.read_word(0)
    Traceback (most recent call last):
    zelport.errors.LinkLostError: ZelReadWord failed with ZEL_ERR_LINK_LOST (11): ...
    """


_CLASSES: Dict[int, Type[Error]] = {
    1: NoBoardError,
    2: OpenFailedError,
    9: TimeoutError,
    10: TimeoutError,
    11: LinkLostError,
}


def error_for(code: int, function: str, reason: Optional[str] = None, busy: bool = False) -> Error:
    """The exception for a failure code of a library function; `reason` is the system's, where
    one was found, and `busy` says the system found the port held."""
    if code == 2 and busy:
        return BoardBusyError(code, function, reason)
    return _CLASSES.get(code, Error)(code, function, reason)
