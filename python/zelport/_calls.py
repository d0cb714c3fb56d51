# SPDX-License-Identifier: MIT
"""Calls into the library, each one paired with the error code it left."""

from __future__ import annotations

import threading
from typing import Any, Tuple

from . import _library
from .errors import error_for


_thread = threading.local()


def call(name: str, *arguments: Any) -> Tuple[Any, int]:
    """Runs one library function and returns its result and the error code it left."""
    function = getattr(_library.library, name)
    with _library.call_lock:
        _thread.calling = True
        try:
            result = function(*arguments)
            code = int(_library.library.ZelGetLastError())
        finally:
            _thread.calling = False
    return result, code


def calling() -> bool:
    """True while this thread is inside `call`, where a finaliser run by the garbage collector
    must not call the library: the lock is taken, and the error code not read yet."""
    return bool(getattr(_thread, "calling", False))


def call_setter(name: str, *arguments: Any) -> None:
    """Runs one of the two setters. They leave the error code alone on success, so it is not
    read; their arguments are checked before the call."""
    with _library.call_lock:
        getattr(_library.library, name)(*arguments)


def check(name: str, *arguments: Any) -> None:
    """Runs a function that returns 1 on success and 0 on failure; raises on failure."""
    result, code = call(name, *arguments)
    if result != 1:
        raise error_for(code, name)


def value(name: str, *arguments: Any) -> int:
    """Runs a function that returns a value, or -1 on failure; raises on failure."""
    result, code = call(name, *arguments)
    if result == -1:
        raise error_for(code, name)
    return int(result)

