# SPDX-License-Identifier: MIT
"""Finds and loads the events companion library (libzelport-events.so.1, zelport_events.dll) and
declares its five functions and its event structure for ctypes.

It is loaded on first use, not on ``import zelport``: a program that never watches for boards
runs without it.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import List, Optional, Tuple

from . import _library

LIBRARY_VARIABLE = "ZELPORT_EVENTS_LIBRARY"
LIBRARY_NAME = "zelport_events.dll" if sys.platform == "win32" else "libzelport-events.so.1"

# As include/zelport_events.h defines them.
LOCATION_SIZE = 4096
TEXT_SIZE = 256
ARRIVED, LEFT, UNOPENABLE, OVERFLOW = 1, 2, 3, 4


class ZelEvent(ctypes.Structure):
    """struct ZelEvent."""

    _fields_ = [
        ("kind", ctypes.c_int32),
        ("hasUsbIdentity", ctypes.c_int32),
        ("vendorId", ctypes.c_uint16),
        ("productId", ctypes.c_uint16),
        ("interfaceNumber", ctypes.c_int32),
        ("timeNs", ctypes.c_uint64),
        ("serialNumber", ctypes.c_char * TEXT_SIZE),
        ("location", ctypes.c_char * LOCATION_SIZE),
        ("detail", ctypes.c_char * TEXT_SIZE),
    ]


# name: (result type, argument types). The monitor travels as a plain pointer.
PROTOTYPES = {
    "ZelEventsOpen": (ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_size_t]),
    "ZelEventsDescriptor": (ctypes.c_ssize_t, [ctypes.c_void_p]),
    "ZelEventsNext": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(ZelEvent)]),
    "ZelEventsClose": (None, [ctypes.c_void_p]),
    "ZelEventsVersion": (ctypes.c_int32, []),
}


def _loaded_main_library() -> Optional[Path]:
    """Where the main library was loaded from, when it was loaded by path."""
    name = str(getattr(_library.library, "_name", ""))
    return Path(name) if os.path.dirname(name) else None


def _candidates() -> List[Tuple[str, str]]:
    """The places to try, in order, each as (what to load, how it was chosen)."""
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen:
        # Named explicitly, it is the only one tried, as ZELPORT_LIBRARY is for the main library.
        return [(chosen, f"{LIBRARY_VARIABLE}={chosen}")]
    folders: List[Tuple[Path, str]] = []
    main = _loaded_main_library()
    if main is not None:
        # The companion of the library in use: beside it as it was named (a link beside the
        # installed package), then beside the file that name leads to (the installed library).
        for folder in (main.parent, main.resolve().parent):
            folders.append((folder, f"beside the zelport library: {folder / LIBRARY_NAME}"))
    package = Path(__file__).resolve().parent
    folders.append((package, f"beside the package: {package / LIBRARY_NAME}"))
    found: List[Tuple[str, str]] = []
    for folder, origin in folders:
        path = str(folder / LIBRARY_NAME)
        if path not in (target for target, _ in found):
            found.append((path, origin))
    found.append((LIBRARY_NAME, f"the system loader: {LIBRARY_NAME}"))
    return found


def _declare(library: ctypes.CDLL, origin: str) -> ctypes.CDLL:
    missing = [name for name in PROTOTYPES if not hasattr(library, name)]
    if missing:
        raise ImportError(f"{origin} is not a zelport events library: it lacks {', '.join(missing)}")
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


def load() -> ctypes.CDLL:
    """Loads the first events library that can be found; ImportError names every place tried."""
    tried: List[str] = []
    for target, origin in _candidates():
        if os.path.dirname(target) and not os.path.exists(target):
            tried.append(f"{origin} (no such file)")
            continue
        try:
            library = ctypes.CDLL(target)
        except OSError as error:
            tried.append(f"{origin} ({error})")
            continue
        return _declare(library, origin)
    raise ImportError(
        "the zelport events library was not found; tried: " + "; ".join(tried)
        + f". Install it beside the zelport library, or set {LIBRARY_VARIABLE} to the path of {LIBRARY_NAME}."
    )


_loaded: Optional[ctypes.CDLL] = None
_loading = threading.Lock()


def library() -> ctypes.CDLL:
    """The events library, loaded on the first call."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = load()
        return _loaded
