# SPDX-License-Identifier: MIT
"""Why a board's location cannot be opened, in the system's words.

The library reports only that an open failed (code 2). Where the package can tell which location
an index names, it tries that location itself: a device is opened as the library opens it, a
network location is connected to. Each reason the system can give is one line below.
"""

from __future__ import annotations

import errno
import os
import socket
from typing import List, NamedTuple, Optional

# How long a connection attempt may take before its silence is the reason.
_CONNECT_WAIT_S = 3.0


class OpenReason(NamedTuple):
    text: str
    busy: bool  # the system says another program holds the port


def listed_location(index: int) -> Optional[str]:
    """The location of board `index` when it is known: only the listed locations are boards
    (ZELPORT_SCAN=0), in the order of ZELPORT_DEVICES."""
    if os.environ.get("ZELPORT_SCAN", "").strip() != "0":
        return None
    listed: List[str] = [entry.strip() for entry in os.environ.get("ZELPORT_DEVICES", "").split(";")]
    listed = [entry for entry in listed if entry]
    return listed[index] if 0 <= index < len(listed) else None


def why_wont_open(location: str) -> Optional[OpenReason]:
    """The reason `location` cannot be opened now; None when it opens."""
    for scheme in ("socket://", "rfc2217://"):
        if location.startswith(scheme):
            return _why_no_connection(location[len(scheme) :])
    return _why_device_wont_open(location)


def _why_no_connection(place: str) -> Optional[OpenReason]:
    host, _, port = place.rpartition(":")
    host = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    try:
        with socket.create_connection((host, int(port)), timeout=_CONNECT_WAIT_S):
            return None
    except ConnectionRefusedError:
        text = f"{place} refused the connection (nothing accepts connections on that port)"
    except socket.gaierror as error:
        text = f"cannot look up {place}: {error.strerror}"
    except socket.timeout:
        text = f"no reply from {place} within {_CONNECT_WAIT_S:.0f} s"
    except (OSError, ValueError) as error:
        text = f"cannot connect to {place}: {getattr(error, 'strerror', None) or error}"
    return OpenReason(text, busy=False)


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
