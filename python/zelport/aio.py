# SPDX-License-Identifier: MIT
"""The board from asyncio: every call awaitable, snapshots as an async stream.

>>> async with zelport.aio.open(0) as board:
...     word = await board.read_word(0x0100)
...     async with board.snapshots(100) as stream:
...         async for snapshot in stream:
...             print(snapshot.mfr_value)

Each board has one worker thread of its own, on which its calls run one at a time, in the order
they were made; the event loop never blocks on the board. A cancelled await does not cut a call
short: the call finishes on the worker (a board request cannot be taken back), and the next
call sees its outcome (after a timeout, for instance, LinkLostError). Closing the board runs
after every call made before it and waits for the worker to end; a board's ``async with`` left
by a cancellation (Ctrl-C under asyncio.run) while a call is still on the worker queues the close
behind it and does not wait.

Boards run at the same time when the library keeps an error code per thread
(``zelport.error_mode() == "thread"``, the package's default): one board waiting for a timeout
holds up no other. With ZELPORT_ERRORS set to another value the library keeps one code for the
process, and calls into it take turns across boards. Opens, too, run beside each other: a board
that never answers its open holds up no other open.

Only asyncio's portable parts are used (threads and futures), so it works alike on Linux and
Windows, with any event loop.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import contextlib
import functools
import threading
import weakref
from types import TracebackType
from typing import Any, AsyncIterator, Callable, Generator, List, Optional, Sequence, Type, TypeVar, Union

from . import _checks
from . import board as _board
from . import open as _open_board
from ._snapshot_stream import StreamState, poll_seconds
from .board import BytesLike, Snapshot

__all__ = ["Board", "SnapshotStream", "open"]

T = TypeVar("T")

# What ends a task from outside: a cancellation (asyncio.run's on Ctrl-C among them), or Ctrl-C.
_CANCELLED = (asyncio.CancelledError, KeyboardInterrupt)


class _Worker:
    """One thread that runs a board's calls in order. Every call submitted runs, also when the
    await that asked for it is cancelled."""

    def __init__(self) -> None:
        self._executor = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="zelport-board")
        self._unfinished = 0
        self._count_lock = threading.Lock()

    def submit(self, function: Callable[..., T], *arguments: Any) -> "concurrent.futures.Future[T]":
        future = self._executor.submit(function, *arguments)
        with self._count_lock:
            self._unfinished += 1
        future.add_done_callback(self._finished)
        return future

    def _finished(self, future: "concurrent.futures.Future[Any]") -> None:
        with self._count_lock:
            self._unfinished -= 1

    @property
    def busy(self) -> bool:
        """True while a call submitted here has not ended."""
        with self._count_lock:
            return self._unfinished > 0

    async def run(self, function: Callable[..., T], *arguments: Any) -> T:
        return await _outcome(self.submit(function, *arguments))

    def stop_later(self) -> None:
        """Ends the thread once the calls already submitted have run, without waiting."""
        self._executor.shutdown(wait=False)

    async def stop(self) -> None:
        """Ends the thread once the calls already submitted have run."""
        await asyncio.shield(asyncio.get_running_loop().run_in_executor(None, self._executor.shutdown, True))


async def _outcome(running: "concurrent.futures.Future[T]") -> T:
    """Awaits a call on a worker; a cancelled await leaves the call running there."""
    done = asyncio.wrap_future(running)
    # An outcome nobody awaits any more (the await was cancelled) is retrieved here, so that
    # asyncio does not report it as never retrieved.
    done.add_done_callback(lambda future: future.cancelled() or future.exception())
    return await asyncio.shield(done)


class Board:
    """An open board whose methods are awaitable; get one with :func:`open`.

    The methods are those of :class:`zelport.Board`; the properties that talk to the board are
    methods here (``await board.firmware_version()``, ``await board.board_id()``,
    ``await board.set_timeout_ms(ms)``).
    """

    def __init__(self, board: _board.Board, worker: _Worker) -> None:
        self._board = board
        self._worker = worker
        self._closed = False

    @property
    def board(self) -> _board.Board:
        """The synchronous board underneath (its calls block: use them from the worker only)."""
        return self._board

    @property
    def index(self) -> int:
        return self._board.index

    @property
    def location(self) -> Optional[str]:
        return self._board.location

    @property
    def closed(self) -> bool:
        return self._closed

    @property
    def timeout_ms(self) -> int:
        return self._board.timeout_ms

    def _run(self, function: Callable[..., T], *arguments: Any) -> "asyncio.Future[T]":
        if self._closed:
            raise ValueError("the board is closed")
        return asyncio.ensure_future(self._worker.run(function, *arguments))

    async def close(self) -> None:
        """Closes the board after the calls made before, and waits for its worker to end."""
        if self._closed:
            return
        self._closed = True
        try:
            await self._worker.run(self._board.close)
        finally:
            await self._worker.stop()

    async def __aenter__(self) -> "Board":
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        if kind is None:
            await self.close()
            return
        if issubclass(kind, _CANCELLED) and self._worker.busy:
            # The close would wait behind the call in flight, which may wait out its timeout; the
            # task ends now and the worker closes the board when it gets there.
            self._close_later()
            return
        # The body's exception is the one worth seeing.
        with contextlib.suppress(Exception):
            await self.close()

    def _close_later(self) -> None:
        if self._closed:
            return
        self._closed = True
        self._worker.submit(self._board.close)
        self._worker.stop_later()

    def __repr__(self) -> str:
        return f"<zelport.aio.Board {self._board!r}>"

    # Board facts and settings.

    async def firmware_version(self) -> int:
        return await self._run(lambda: self._board.firmware_version)

    async def board_id(self) -> int:
        return await self._run(lambda: self._board.board_id)

    async def set_timeout_ms(self, milliseconds: int) -> None:
        await self._run(setattr, self._board, "timeout_ms", milliseconds)

    async def set_pause(self, wait_ms: int, every: int) -> None:
        await self._run(self._board.set_pause, wait_ms, every)

    # Memory.

    async def read_word(self, address: int) -> int:
        return await self._run(self._board.read_word, address)

    async def write_word(self, address: int, value: int) -> None:
        await self._run(self._board.write_word, address, value)

    async def read_byte(self, address: int) -> int:
        return await self._run(self._board.read_byte, address)

    async def write_byte(self, address: int, value: int) -> None:
        await self._run(self._board.write_byte, address, value)

    async def read_bytes(self, address: int, length: int) -> bytes:
        return await self._run(self._board.read_bytes, address, length)

    async def write_bytes(self, address: int, data: BytesLike) -> None:
        await self._run(self._board.write_bytes, address, bytes(data))

    async def read_words(self, address: int, count: int) -> List[int]:
        return await self._run(self._board.read_words, address, count)

    async def write_words(self, address: int, words: Sequence[int]) -> None:
        await self._run(self._board.write_words, address, words)

    async def dump(self) -> bytes:
        return await self._run(self._board.dump)

    async def load(self, data: BytesLike) -> None:
        await self._run(self._board.load, bytes(data))

    async def reset(self) -> None:
        await self._run(self._board.reset)

    # Protect table.

    async def protect(self, index: int) -> bytes:
        return await self._run(self._board.protect, index)

    async def set_protect(self, index: int, entry: BytesLike) -> None:
        await self._run(self._board.set_protect, index, bytes(entry))

    # Snapshots.

    async def start_auto_transfer(self, interval: int) -> None:
        await self._run(self._board.start_auto_transfer, interval)

    async def stop_auto_transfer(self) -> None:
        await self._run(self._board.stop_auto_transfer)

    async def snapshot(self) -> Optional[Snapshot]:
        return await self._run(self._board.snapshot)

    @contextlib.asynccontextmanager
    async def auto_transfer(self, interval: int) -> AsyncIterator["Board"]:
        """Streams snapshots while the block runs, as :meth:`zelport.Board.auto_transfer`."""
        await self.start_auto_transfer(interval)
        cancelled = False
        try:
            yield self
        except _CANCELLED:
            cancelled = True
            raise
        finally:
            if self._closed:
                pass
            elif cancelled and self._worker.busy:
                self._worker.submit(self._board.stop_auto_transfer)  # in order, not waited for
            else:
                with contextlib.suppress(Exception):
                    await self.stop_auto_transfer()

    def snapshots(self, interval: int, poll: Optional[float] = None) -> "SnapshotStream":
        """Each new snapshot once, as it arrives, while auto transfer runs (interval 8 to 800,
        in the board's unit; the virtual board's is milliseconds). `poll` is how often the
        latest snapshot is read, in seconds (default: half the interval, taken as ms).

        Auto transfer starts with the first read (or the ``async with``) and stops when the
        stream ends. ``async with`` makes the end certain: the block's exit awaits the stop.
        A bare ``async for`` also stops it: a read that fails or is cancelled awaits the stop
        before it raises, and ``break`` (or an exception out of the loop body) drops the stream,
        whose stop is then queued on the board's worker at once (in CPython, which frees it
        then), ahead of any later call on the board.

        The library holds the latest snapshot and no count of them, so a new one is told by its
        content: a snapshot equal to the one before is not yielded again.

        >>> async with board.snapshots(100) as stream:
        ...     async for snapshot in stream:
        ...         if snapshot.mfr_value > 10:
        ...             break                    # auto transfer stops with the block
        """
        return SnapshotStream(self, _checks.in_range("interval", interval, 8, 800), poll)


class SnapshotStream:
    """What :meth:`Board.snapshots` returns: an async iterator and an async context manager."""

    def __init__(self, board: Board, interval: int, poll: Optional[float]) -> None:
        self._board = board
        self._interval = interval
        self._every = poll_seconds(interval, poll)
        self._last: Optional[Snapshot] = None
        self._done = False
        worker, sync_board = board._worker, board._board
        # The stop goes to the board's worker, in order with its other calls; from a finaliser
        # it is only queued (the event loop must not wait on the board).
        self._state = StreamState(lambda: worker.submit(sync_board.stop_auto_transfer))
        self._finalizer = weakref.finalize(self, self._state.stop)
        self._finalizer.atexit = False

    async def _start(self) -> None:
        if not self._state.running and not self._done:
            await self._board.start_auto_transfer(self._interval)
            self._state.running = True

    async def aclose(self) -> None:
        """Stops auto transfer (once) and waits for the stop; the stream yields nothing more."""
        self._done = True
        if self._state.running:
            self._state.running = False
            if not self._board.closed:
                with contextlib.suppress(Exception):
                    await self._board.stop_auto_transfer()

    async def __aenter__(self) -> "SnapshotStream":
        await self._start()
        return self

    async def __aexit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        if kind is not None and issubclass(kind, _CANCELLED) and self._board._worker.busy:
            # Queued on the worker, behind the call in flight, as a dropped stream's stop is.
            self._done = True
            self._state.stop()
            return
        await self.aclose()

    def __aiter__(self) -> "SnapshotStream":
        return self

    async def __anext__(self) -> Snapshot:
        if self._done:
            raise StopAsyncIteration
        try:
            await self._start()
            while True:
                latest = await self._board.snapshot()
                if latest is not None and latest != self._last:
                    self._last = latest
                    return latest
                await asyncio.sleep(self._every)
        except BaseException:
            # A failed or cancelled read ends the stream here, and the task ends once the stop
            # ran (a stop already on the worker is not taken back by a second cancellation).
            await self.aclose()
            raise


def _close_unwanted(opening: "concurrent.futures.Future[_board.Board]") -> None:
    if not opening.cancelled() and opening.exception() is None:
        with contextlib.suppress(Exception):
            opening.result().close()


class _Opening:
    """What :func:`open` returns: awaitable (``board = await zelport.aio.open(0)``) and an async
    context manager that closes the board (``async with zelport.aio.open(0) as board``)."""

    def __init__(self, index_or_location: Union[int, str]) -> None:
        self._target = index_or_location
        self._board: Optional[Board] = None

    async def _open(self) -> Board:
        worker = _Worker()
        # One job on the board's own worker: the open's discovery and the open run on one thread,
        # which opens from its own count, so opens of other boards go on beside it.
        opening = worker.submit(functools.partial(_open_board, self._target))
        try:
            opened = await _outcome(opening)
        except asyncio.CancelledError:
            # The open goes on on the worker; a board it opens for nobody is closed there.
            opening.add_done_callback(_close_unwanted)
            worker.stop_later()
            raise
        except BaseException:
            await worker.stop()
            raise
        return Board(opened, worker)

    def __await__(self) -> Generator[Any, None, Board]:
        return self._open().__await__()

    async def __aenter__(self) -> Board:
        self._board = await self._open()
        return self._board

    async def __aexit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                        traceback: Optional[TracebackType]) -> None:
        if self._board is not None:
            await self._board.__aexit__(kind, error, traceback)


def open(index_or_location: Union[int, str] = 0) -> _Opening:  # noqa: A001 - like zelport.open
    """Opens a board on a worker thread of its own: an index, or a location (as zelport.open).

    >>> async with zelport.aio.open("socket://127.0.0.1:5000") as board:
    ...     print(await board.firmware_version())
    """
    return _Opening(index_or_location)
