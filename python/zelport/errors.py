# SPDX-License-Identifier: MIT
"""The exceptions that zelport raises when the library reports a failure."""

from __future__ import annotations

import builtins
from typing import Dict, Optional, Type

from . import _codes
from ._codes import CODES  # noqa: F401 - code: (name in include/zelport.h, meaning), from the header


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
    _codes.ZEL_ERR_NO_BOARD: NoBoardError,
    _codes.ZEL_ERR_OPEN_FAILED: OpenFailedError,
    _codes.ZEL_ERR_TIMEOUT: TimeoutError,
    _codes.ZEL_ERR_TIMEOUT_FATAL: TimeoutError,
    _codes.ZEL_ERR_LINK_LOST: LinkLostError,
}


def error_for(code: int, function: str, reason: Optional[str] = None, busy: bool = False) -> Error:
    """The exception for a failure code of a library function; `reason` is the system's, where
    one was found, and `busy` says the system found the port held."""
    if code == 2 and busy:
        return BoardBusyError(code, function, reason)
    return _CLASSES.get(code, Error)(code, function, reason)
