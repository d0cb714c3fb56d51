# SPDX-License-Identifier: MIT
"""What a monitor waits on: the events library's descriptor (an eventfd on Linux, readable while
events are queued) or HANDLE (Windows, signalled while they are), waited on from a thread or
from asyncio.

The library closes its descriptor in ZelEventsClose, possibly while another thread still waits
on it, or while an event loop still watches it; its number could then name another file. So the
monitor waits on a duplicate of its own, which stays open until the last wait on it is over.
After ZelEventsClose the duplicate is set ready for good: every wait, present or later, returns.
"""

from __future__ import annotations

import asyncio
import os
import sys
import threading
from typing import Optional


class _Shared:
    """A duplicate descriptor or handle, closed by whoever stops using it last: the monitor
    (at close) or the last wait that was still on it."""

    def __init__(self, duplicate: int) -> None:
        self._duplicate = duplicate
        self._users = 1  # the monitor
        self._lock = threading.Lock()
        self._ended = False

    def acquire(self) -> Optional[int]:
        """The duplicate for one wait, or None once the monitor has let it go."""
        with self._lock:
            if self._ended:
                return None
            self._users += 1
            return self._duplicate

    def release(self, ending: bool = False) -> None:
        with self._lock:
            if ending:
                if self._ended:
                    return
                self._ended = True
            self._users -= 1
            last = self._users == 0
        if last:
            _close(self._duplicate)


if sys.platform == "win32":
    import ctypes
    from ctypes import wintypes

    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.GetCurrentProcess.restype = wintypes.HANDLE
    _kernel32.DuplicateHandle.argtypes = [wintypes.HANDLE, wintypes.HANDLE, wintypes.HANDLE,
                                          ctypes.POINTER(wintypes.HANDLE), wintypes.DWORD, wintypes.BOOL,
                                          wintypes.DWORD]
    _kernel32.WaitForMultipleObjects.argtypes = [wintypes.DWORD, ctypes.POINTER(wintypes.HANDLE), wintypes.BOOL,
                                                 wintypes.DWORD]
    _kernel32.WaitForMultipleObjects.restype = wintypes.DWORD
    _kernel32.CreateEventW.argtypes = [ctypes.c_void_p, wintypes.BOOL, wintypes.BOOL, wintypes.LPCWSTR]
    _kernel32.CreateEventW.restype = wintypes.HANDLE
    _kernel32.SetEvent.argtypes = [wintypes.HANDLE]
    _kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    _DUPLICATE_SAME_ACCESS = 2
    _INFINITE = 0xFFFFFFFF

    def _duplicate(descriptor: int) -> int:
        process = _kernel32.GetCurrentProcess()
        copy = wintypes.HANDLE()
        if not _kernel32.DuplicateHandle(process, descriptor, process, ctypes.byref(copy), 0, False,
                                         _DUPLICATE_SAME_ACCESS):
            raise ctypes.WinError(ctypes.get_last_error())
        return int(copy.value or 0)

    def _close(duplicate: int) -> None:
        _kernel32.CloseHandle(duplicate)

    def _set_ready(duplicate: int) -> None:
        _kernel32.SetEvent(duplicate)

    def _wait_handles(handles: "list[int]", timeout: Optional[float]) -> None:
        array = (wintypes.HANDLE * len(handles))(*handles)
        milliseconds = _INFINITE if timeout is None else max(0, min(int(timeout * 1000), _INFINITE - 1))
        _kernel32.WaitForMultipleObjects(len(handles), array, False, milliseconds)

    def _wait(duplicate: int, timeout: Optional[float]) -> None:
        _wait_handles([duplicate], timeout)

    async def _wait_async(duplicate: int) -> None:
        # asyncio has no public way to wait on a HANDLE, so a thread of the loop's default
        # executor waits, on the monitor's handle and on one of its own that a cancelled await
        # sets, so that no thread outlives its await.
        cancelled = _kernel32.CreateEventW(None, True, False, None)
        if not cancelled:
            raise ctypes.WinError(ctypes.get_last_error())
        waiting = asyncio.get_running_loop().run_in_executor(None, _wait_handles, [duplicate, cancelled], None)
        waiting.add_done_callback(lambda _: _kernel32.CloseHandle(cancelled))
        try:
            await asyncio.shield(waiting)
        except asyncio.CancelledError:
            # The thread ends at once; it is waited for, because the handle it waits on may be
            # closed as soon as this wait is over.
            _kernel32.SetEvent(cancelled)
            await asyncio.wait({waiting})
            raise
else:
    import select

    def _duplicate(descriptor: int) -> int:
        return os.dup(descriptor)

    def _close(duplicate: int) -> None:
        os.close(duplicate)

    def _set_ready(duplicate: int) -> None:
        # The library's descriptor is an eventfd: a count written makes it readable until read,
        # and nothing reads it any more.
        os.write(duplicate, (1).to_bytes(8, sys.byteorder))

    def _wait(duplicate: int, timeout: Optional[float]) -> None:
        poller = select.poll()  # not select(): a descriptor above 1023 is fine here
        poller.register(duplicate, select.POLLIN)
        poller.poll(None if timeout is None else max(0, int(timeout * 1000 + 0.999)))

    async def _wait_async(duplicate: int) -> None:
        # The loop's own selector watches the descriptor: no thread waits.
        loop = asyncio.get_running_loop()
        ready = loop.create_future()

        def readable() -> None:
            # Level-triggered: stop watching at once, or the loop would call again and again
            # until this task runs.
            loop.remove_reader(duplicate)
            if not ready.done():
                ready.set_result(None)

        loop.add_reader(duplicate, readable)
        try:
            await ready
        finally:
            loop.remove_reader(duplicate)


class ReadySignal:
    """The monitor's descriptor or HANDLE, duplicated; see the module's text."""

    def __init__(self, descriptor: int) -> None:
        self._shared = _Shared(_duplicate(descriptor))

    def wait(self, timeout: Optional[float]) -> None:
        """Returns once events are queued, the monitor is closed, or timeout seconds have passed
        (None: no limit). It may also return early; the caller looks at the queue again."""
        duplicate = self._shared.acquire()
        if duplicate is None:
            return
        try:
            _wait(duplicate, timeout)
        finally:
            self._shared.release()

    async def wait_async(self) -> None:
        """As wait, without a limit, from the running event loop."""
        duplicate = self._shared.acquire()
        if duplicate is None:
            return
        try:
            await _wait_async(duplicate)
        finally:
            self._shared.release()

    def end(self) -> None:
        """Called once the library has closed its monitor: wakes every wait, now and to come,
        and lets the duplicate go (it closes when the last wait on it is over)."""
        duplicate = self._shared.acquire()
        if duplicate is None:
            return
        try:
            _set_ready(duplicate)
        finally:
            self._shared.release()
            self._shared.release(ending=True)
