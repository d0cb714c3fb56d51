# SPDX-License-Identifier: MIT
"""The exceptions that zelport raises when the library reports a failure."""

from __future__ import annotations

import builtins
from typing import Dict, Optional, Type

from . import _codes, _opened
from ._codes import CODES  # noqa: F401 - code: (name in include/zelport.h, meaning), from the header


# Where the package can say more than the header's line, or must say it otherwise. The library
# reports 9 and 10 for a request it took no answer to, which is silence and also bytes it could
# not read as the answer (a wrong length, a wrong end byte, noise before it): "no answer" alone
# sends a user to the cable. Its recovery takes the board's first answer after a timeout for the
# late one, so 10 does not mean the board stayed silent.
_NOT_TAKEN = ("no answer the library could take came in time (the board was silent, or what it sent was "
              "not a well-formed answer: a wrong length, a wrong end byte, noise)")
_MEANINGS: Dict[int, str] = {
    _codes.ZEL_ERR_TIMEOUT: _NOT_TAKEN + "; the recovery after it was answered. The board is link-lost now: "
                            "close it and open it again",
    _codes.ZEL_ERR_TIMEOUT_FATAL: _NOT_TAKEN + ", nor to the recovery after it (its first answer after a "
                                  "timeout is taken for the late one). The board is link-lost now: close it "
                                  "and open it again",
}
FOUR_OPEN = ("four boards are open in this process, the most the library serves: close one before opening "
             "another")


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
        meaning = _MEANINGS.get(code, meaning)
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
    """No answer the library could take came in time (codes 9 and 10): the board was silent, or
    what it sent was not a well-formed answer. The board is link-lost: open it again.

    What it costs: the request's timeout (``timeout_ms``), then the recovery's own exchange,
    which waits 1000 ms more. The recovery takes the board's first answer after a timeout for the
    late one, so a board that merely missed one answer usually ends in code 10 too: 10 does not
    mean the board stayed silent.

    Right after an unplug the first call may fail with this (9 or 10) before later calls give
    LinkLostError: the call was waiting for its answer when the board went.

    Also a builtin ``TimeoutError``, so ``except TimeoutError`` catches it, and so does
    ``except asyncio.TimeoutError`` (the same class since Python 3.11) around
    ``asyncio.wait_for``: tell the two apart by the class, a board's is a ``zelport.Error``.

    >>> try:
    ...     await asyncio.wait_for(board.read_word(0), 5)
    ... except zelport.TimeoutError:
    ...     ...                             # the board's own timeout: reopen the board
    ... except asyncio.TimeoutError:
    ...     ...                             # wait_for's 5 s ran out
    >>> board.read_word(0)
    Traceback (most recent call last):
    zelport.errors.TimeoutError: ZelReadWord failed with ZEL_ERR_TIMEOUT_FATAL (10): ...
    """


class LinkLostError(Error):
    """An earlier request on this board went unanswered, or the board went away (code 11): close
    it and open it again. After an unplug, the call that was waiting for its answer may fail with
    TimeoutError (9 or 10) first; the calls after it give this.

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
    if code == _codes.ZEL_ERR_OPEN_FAILED and function == "ZelOpenHandle" and _opened.open_count() >= 4:
        # The library's limit, whatever else a look at the location found.
        return OpenFailedError(code, function, FOUR_OPEN)
    if code == 2 and busy:
        return BoardBusyError(code, function, reason)
    return _CLASSES.get(code, Error)(code, function, reason)
