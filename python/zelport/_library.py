# SPDX-License-Identifier: MIT
"""Finds and loads the zelport shared library and declares its 23 functions for ctypes."""

from __future__ import annotations

import contextlib
import ctypes
import os
import signal
import sys
import threading
from pathlib import Path
from typing import Any, ContextManager, List, Tuple

LIBRARY_VARIABLE = "ZELPORT_LIBRARY"
ERRORS_VARIABLE = "ZELPORT_ERRORS"
DISCOVERY_VARIABLE = "ZELPORT_DISCOVERY"
INTERRUPT_VARIABLE = "ZELPORT_INTERRUPT_FD"
# What an open by location sets for its discovery (__init__._listed_alone).
LISTING_VARIABLES = ("ZELPORT_DEVICES", "ZELPORT_SCAN")
# The capture the test bench names for the boards a test opens (pytest_plugin, testing._station).
TRACE_VARIABLE = "ZELPORT_TRACE"
LIBRARY_NAME = "zelport.dll" if sys.platform == "win32" else "libzelport.so.1"

_handle = ctypes.c_void_p
_u8p = ctypes.POINTER(ctypes.c_uint8)

# name: (result type, argument types), as include/zelport.h declares them.
PROTOTYPES = {
    "ZelGetVersion": (ctypes.c_int32, []),
    "ZelGetLastError": (ctypes.c_uint32, []),
    "ZelCountDevice": (ctypes.c_int32, []),
    "ZelStartAutoTrans": (ctypes.c_int32, [_handle, ctypes.c_uint16]),
    "ZelStopAutoTrans": (ctypes.c_int32, [_handle]),
    "ZelOpenHandle": (_handle, [ctypes.c_int32]),
    "ZelCloseHandle": (ctypes.c_int32, [_handle]),
    "ZelReadWord": (ctypes.c_int32, [_handle, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint16)]),
    "ZelWriteWord": (ctypes.c_int32, [_handle, ctypes.c_uint32, ctypes.c_uint16]),
    "ZelReadProtect": (ctypes.c_int32, [_handle, ctypes.c_uint16, _u8p]),
    "ZelWriteProtect": (ctypes.c_int32, [_handle, ctypes.c_uint16, _u8p]),
    "ZelReadGM": (ctypes.c_int32, [_handle, _u8p]),
    "ZelReadMFR": (ctypes.c_int32, [_handle, _u8p]),
    "ZelReadData": (ctypes.c_int32, [_handle, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_void_p]),
    "ZelWriteData": (ctypes.c_int32, [_handle, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_void_p]),
    "ZelReadByte": (ctypes.c_int32, [_handle, ctypes.c_uint32, _u8p]),
    "ZelWriteByte": (ctypes.c_int32, [_handle, ctypes.c_uint32, ctypes.c_uint8]),
    "ZelBoardID": (ctypes.c_int32, [_handle]),
    "ZelSearchBoard": (ctypes.c_int32, [_u8p, _u8p]),
    "ZelSetWaitTimeMs_WaitCount": (ctypes.c_int32, [_handle, ctypes.c_uint32, ctypes.c_uint32]),
    "ZelSetTimeOutMs": (ctypes.c_int32, [_handle, ctypes.c_uint16]),
    "ZelResetVLK": (ctypes.c_int32, [_handle]),
    "ZelGetFirmwareVersion": (ctypes.c_int32, [_handle]),
}

# ZelOpenHandle's failure value: a pointer with all bits set.
INVALID_HANDLE = (1 << (8 * ctypes.sizeof(ctypes.c_void_p))) - 1

def _candidates() -> List[Tuple[str, str]]:
    """The places to try, in order, each as (what to load, how it was chosen)."""
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen:
        # A library named explicitly is the only one tried: loading another one instead would
        # hide the mistake and run code the user did not ask for.
        return [(chosen, f"{LIBRARY_VARIABLE}={chosen}")]
    beside = Path(__file__).resolve().parent / LIBRARY_NAME
    return [(str(beside), f"beside the package: {beside}"), (LIBRARY_NAME, f"the system loader: {LIBRARY_NAME}")]


def _declare(library: ctypes.CDLL, origin: str) -> ctypes.CDLL:
    missing = [name for name in PROTOTYPES if not hasattr(library, name)]
    if missing:
        raise ImportError(f"{origin} is not a zelport library: it lacks {', '.join(missing)}")
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


def load() -> ctypes.CDLL:
    """Loads the first library that can be found; ImportError names every place tried."""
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
        "the zelport library was not found; tried: " + "; ".join(tried)
        + f". Set {LIBRARY_VARIABLE} to the path of {LIBRARY_NAME}."
    )


def _keeps_codes_per_thread(loaded: ctypes.CDLL) -> bool:
    """True when the library gives each thread its own error code: a code one thread left is
    still there after another thread's call succeeded. No board is touched."""
    left = threading.Event()
    other_called = threading.Event()
    seen: List[int] = []

    def first() -> None:
        loaded.ZelCloseHandle(None)  # ZEL_ERR_NOT_OPEN (3), on this thread
        left.set()
        other_called.wait()
        seen.append(int(loaded.ZelGetLastError()))

    thread = threading.Thread(target=first, name="zelport-error-mode")
    thread.start()
    left.wait()
    loaded.ZelGetVersion()  # ZEL_OK, on this thread
    other_called.set()
    thread.join()
    return seen == [3]


def _opens_from_count(loaded: ctypes.CDLL) -> bool:
    """True when a thread that counted opens from its count (ZELPORT_DISCOVERY=thread): a count
    that found no board, then an open with a location listed since, finds no board (code 1)
    rather than trying the location (code 2). With the library that does, no port is touched."""
    saved = {name: os.environ.get(name, "") for name in LISTING_VARIABLES}
    codes: List[int] = []

    def count_then_open() -> None:
        os.environ["ZELPORT_SCAN"] = "0"
        os.environ["ZELPORT_DEVICES"] = ""
        loaded.ZelCountDevice()
        os.environ["ZELPORT_DEVICES"] = str(Path(__file__).resolve().parent / "no-board-here")
        loaded.ZelOpenHandle(0)
        codes.append(int(loaded.ZelGetLastError()))

    thread = threading.Thread(target=count_then_open, name="zelport-discovery-mode")
    try:
        thread.start()
        thread.join()
    finally:
        os.environ.update(saved)
    return codes == [1]


class _CtrlC:
    """Ctrl-C for a call the main thread waits in. Python runs its SIGINT handler only between
    bytecodes, so a call blocked in the library would hold KeyboardInterrupt back until it ends;
    Python's signal handler also writes the signal's number to the wakeup descriptor, and the
    library, told the read end in ZELPORT_INTERRUPT_FD when it is loaded, ends the loading
    thread's waiting call when SIGINT's number arrives (the handle is then link-lost). A fast
    call pays nothing in Python for it.

    Taken only when the package is imported on the main thread (where KeyboardInterrupt is
    raised) and no wakeup descriptor is set yet; a program that sets its own later (asyncio's
    add_signal_handler among them) takes the early end away, and Ctrl-C then comes when the call
    ends. POSIX only."""

    def __init__(self) -> None:
        self.read_end = self.write_end = -1
        if sys.platform == "win32" or threading.current_thread() is not threading.main_thread():
            return
        if INTERRUPT_VARIABLE in os.environ:
            return  # the user's own descriptor
        self.read_end, self.write_end = os.pipe()  # neither is inherited by child processes
        os.set_blocking(self.read_end, False)
        os.set_blocking(self.write_end, False)
        os.environ[INTERRUPT_VARIABLE] = str(self.read_end)

    def loaded(self) -> None:
        """After the load: the library has read the variable; a child process must not, since
        the number names nothing there. Python's handler starts writing now."""
        if self.read_end < 0:
            return
        os.environ.pop(INTERRUPT_VARIABLE, None)
        theirs = signal.set_wakeup_fd(self.write_end)
        if theirs != -1:
            # Someone set a descriptor first: theirs stays, and calls end at their own end.
            signal.set_wakeup_fd(theirs)
        # Both ends stay open for the life of the process: the library watches the read end.

    def failed(self) -> None:
        if self.read_end < 0:
            return
        os.environ.pop(INTERRUPT_VARIABLE, None)
        os.close(self.read_end)
        os.close(self.write_end)
        self.read_end = self.write_end = -1


def _load_with_modes() -> Tuple[ctypes.CDLL, bool, bool]:
    # The library reads ZELPORT_ERRORS and ZELPORT_DISCOVERY once. The package asks for a code
    # per thread and opens from a thread's own count unless the user chose otherwise; the
    # variables stay set, so a child process that uses the library gets the same modes (a thread
    # there that made no call still reads the last code of any call, and one that never counted
    # discovers at each open).
    os.environ.setdefault(ERRORS_VARIABLE, "thread")
    os.environ.setdefault(DISCOVERY_VARIABLE, "thread")
    # An open runs outside discovery_lock, and the library may read the environment while it
    # opens (ZELPORT_TRACE, ZELPORT_TLS_*). Replacing a variable's value is safe beside such a
    # read; adding a name is not (the C library may move the array of variables and free the
    # old one under the reader). So the names the package sets for a discovery exist from now on
    # and are only ever given new values: empty, which the library reads as unset for each.
    for name in LISTING_VARIABLES + (TRACE_VARIABLE,):
        os.environ.setdefault(name, "")
    ctrl_c = _CtrlC()
    try:
        loaded = load()
    except BaseException:
        ctrl_c.failed()
        raise
    ctrl_c.loaded()
    return loaded, _keeps_codes_per_thread(loaded), _opens_from_count(loaded)


# Loaded when the package is imported, so a missing library shows at once as an ImportError.
library, codes_per_thread, opens_from_count = _load_with_modes()

# With one error code for the whole process, a call and the reading of its code must not
# interleave with another thread's call, so every call takes this one lock and boards take
# turns. With a code per thread only a board's own lock is needed (one call at a time per
# handle, as the library requires), and a call on one board never waits for another board.
call_lock: ContextManager[Any] = contextlib.nullcontext() if codes_per_thread else threading.Lock()  # type: ignore[assignment]

# Discovery (count, search, boards, and an open's count) reads ZELPORT_DEVICES, which opening by
# location sets for the length of its count; discoveries take turns so that each sees the list it
# was meant to. When the library opens from a thread's count (opens_from_count) the open itself
# runs outside this lock, so an open that waits on its board holds up no other; otherwise the
# library discovers again as it opens, and the whole open takes its turn here.
discovery_lock = threading.RLock()
