# SPDX-License-Identifier: MIT
"""Why a board's location cannot be opened, in the system's words.

The library reports only that an open failed (code 2). Where the package can tell which location
an index names (ZELPORT_SCAN=0), it tries that location itself: a device is opened as the library
opens it; a network location is looked at by _location_probe. Each reason is one line there.
"""

from __future__ import annotations

import errno
import os
from typing import NamedTuple, Optional

from . import _location_probe

_IN_USE_BY_ANOTHER_CLIENT = "in use by another client"


class OpenReason(NamedTuple):
    text: str
    busy: bool  # the system (or the server) says someone else holds the port


def why_wont_open(location: str, started: Optional[float] = None) -> Optional[OpenReason]:
    """The reason `location` cannot be opened now; None when it opens. `started`: when the open
    that failed started (monotonic clock), which bounds how long a network look may take."""
    if "://" in location:
        text = _location_probe.why_location_wont_open(location, started)
        return None if text is None else OpenReason(text, text.startswith(_IN_USE_BY_ANOTHER_CLIENT))
    return _why_device_wont_open(location)


def _why_device_wont_open(path: str) -> Optional[OpenReason]:
    flags = os.O_RDWR | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_NONBLOCK", 0)
    try:
        fd = os.open(path, flags)
    except OSError as error:
        busy = error.errno == errno.EBUSY
        held = " (another program holds it)" if busy else ""
        return OpenReason(f"cannot open {path}: {error.strerror}{held}", busy)
    try:
        if not os.isatty(fd):
            return OpenReason(f"cannot open {path}: not a terminal (a board is a serial device)", busy=False)
        try:
            import fcntl  # POSIX only; the library takes the same lock on its open

            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return OpenReason(f"cannot open {path}: in use by another program", busy=True)
        except (ImportError, OSError):
            pass
        return None
    finally:
        os.close(fd)
