# SPDX-License-Identifier: MIT
"""A virtual board that replays a capture from the field (``zelsim --replay``)."""

from __future__ import annotations

import contextlib
import os
import threading
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Union

from .. import _divergence
from .._divergence import ReplayDiverged
from ._zelsim import ControlError, ZelsimProcess

# What zelsim writes on standard error the moment a request leaves the capture.
_DIVERGED = "zelsim: replay diverged"
_SUMMARY = "the run left the capture"


class _Divergence:
    """Watches zelsim's standard error for the first divergence. When it comes, the board is
    unplugged: after a divergence it answers nothing more, so the call waiting for an answer
    fails at once (link lost) instead of waiting out its timeout, and the package turns that
    failure into ReplayDiverged."""

    def __init__(self, board: ZelsimProcess) -> None:
        self._board = board
        self._text: Optional[str] = None
        self._lock = threading.Lock()

    def heard(self, line: str) -> None:
        if not line.startswith(_DIVERGED):
            return
        with self._lock:
            if self._text is not None:
                return
            self._text = "the run left the capture: " + line[len("zelsim: replay "):]
        with contextlib.suppress(ControlError, OSError):
            self._board.command("unplug")

    def __call__(self) -> Optional[str]:
        with self._lock:
            return self._text


@contextlib.contextmanager
def replay(capture: Union[str, "os.PathLike[str]"], *, strict: bool = False, speed: Optional[float] = None,
           interface: Optional[int] = None, check: bool = True, zelsim: Optional[str] = None) -> Iterator[str]:
    """Serves a board that replays ``capture`` and yields its location.

    While the block runs the library sees that board alone (``ZELPORT_DEVICES``,
    ``ZELPORT_SCAN=0``); both come back to what they were afterwards. A request the capture
    never saw makes the call that sent it raise ``ReplayDiverged`` at once, with where the run
    left the capture (the request's index and bytes, the recorded requests nearest to it); so
    does the end of the block when the run left the capture and nothing raised it yet.

    strict: answer only requests the capture holds (no memory image).
    speed: play snapshot streams this many times as fast (0: as fast as the line allows).
    interface: the capture's interface whose board is replayed (default: the first board).
    check: raise ReplayDiverged when the run left the capture (False: only the calls fail).
    zelsim: the zelsim program (default: $ZELSIM, then PATH).

    >>> with zelport.testing.replay("field.pcapng"), zelport.open() as board:
    ...     board.read_word(0x0100)
    """
    arguments: List[str] = ["--replay", os.fspath(Path(capture))]
    if strict:
        arguments.append("--strict")
    if speed is not None:
        arguments += ["--speed", repr(float(speed))]
    if interface is not None:
        arguments += ["--interface", str(int(interface))]
    try:
        board = ZelsimProcess(arguments, zelsim=zelsim)
    except RuntimeError as error:
        raise ValueError(str(error) or f"zelsim could not replay {capture}") from None
    divergence = _Divergence(board)
    board.on_stderr_line(divergence.heard)
    if check:
        _divergence.watch(divergence)

    saved: Dict[str, Optional[str]] = {name: os.environ.get(name) for name in ("ZELPORT_DEVICES", "ZELPORT_SCAN")}
    os.environ["ZELPORT_DEVICES"] = board.location
    os.environ["ZELPORT_SCAN"] = "0"
    failure: Optional[BaseException] = None
    try:
        yield board.location
    except BaseException as error:
        failure = error
        raise
    finally:
        _divergence.forget(divergence)
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        board.stop()
        left = divergence()
        if check and left is not None and not isinstance(failure, ReplayDiverged):
            # zelsim's closing summary says the most (how many requests matched); a block that
            # failed for its own reason keeps that reason as the cause.
            summary = [line for line in board.stderr().splitlines() if _SUMMARY in line]
            account = summary[-1][len("zelsim: "):] if summary else left
            if failure is None:
                raise ReplayDiverged(account)
            if not isinstance(failure, (KeyboardInterrupt, SystemExit)):
                raise ReplayDiverged(account) from failure
