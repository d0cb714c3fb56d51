# SPDX-License-Identifier: MIT
"""Who hears of each board opened in this process, and the wire capture it records to.

Every zelport.Board announces itself here when it is made, however it was opened (zelport.open,
zelport.aio.open, VirtualBoard.open, a fixture); a test bench listens, so that it knows every
capture a test's boards wrote. Code that holds a board opened elsewhere (before the test, by a
lab driver) announces it with zelport.testing.register_board.
"""

from __future__ import annotations

import os
import threading
import weakref
from typing import Callable, List, Optional

Listener = Callable[[object, Optional[str]], None]

_listeners: List[Listener] = []
_lock = threading.Lock()
# The package's boards whose handle is open; one collected is closed by its finaliser first.
_open_boards: "weakref.WeakSet[object]" = weakref.WeakSet()
# The capture each board recorded to when it was opened.
_captures: "weakref.WeakKeyDictionary[object, str]" = weakref.WeakKeyDictionary()


def listen(listener: Listener) -> Callable[[], None]:
    """Calls listener(board, capture) for each board announced from now on; returns what stops it."""
    with _lock:
        _listeners.append(listener)

    def stop() -> None:
        with _lock:
            if listener in _listeners:
                _listeners.remove(listener)

    return stop


def capture_now() -> Optional[str]:
    """The file a board opened now records to: ZELPORT_TRACE as the library expands it ("%p" the
    process id, "%%" one "%"), or None when it is unset."""
    pattern = os.environ.get("ZELPORT_TRACE")
    if not pattern:
        return None
    path, i = "", 0
    while i < len(pattern):
        if pattern[i] == "%" and pattern[i + 1:i + 2] in ("p", "%"):
            path += str(os.getpid()) if pattern[i + 1] == "p" else "%"
            i += 2
        else:
            path += pattern[i]
            i += 1
    return os.path.abspath(path)


def opened(board: object) -> None:
    with _lock:
        _open_boards.add(board)


def closed(board: object) -> None:
    with _lock:
        _open_boards.discard(board)


def open_count() -> int:
    """How many boards the package holds open in this process (the library serves four)."""
    with _lock:
        return len(_open_boards)


def announce(board: object, capture: Optional[str]) -> None:
    """Tells every listener of `board` and the capture file it records to (None: the one it
    was first announced with, if any; else untraced)."""
    with _lock:
        if capture is None:
            capture = _captures.get(board)
        elif board not in _captures:
            _captures[board] = capture
        listeners = list(_listeners)
    for listener in listeners:
        try:
            listener(board, capture)
        except Exception:  # noqa: BLE001 - a listener's fault must not cost the caller its open board
            pass
