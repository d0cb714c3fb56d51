# SPDX-License-Identifier: MIT
"""One open board: memory, protect table, settings and the snapshot stream."""

from __future__ import annotations

import contextlib
import ctypes
import threading
import warnings
from dataclasses import dataclass
from types import TracebackType
from typing import Iterator, List, Optional, Sequence, Type, Union

from . import _checks, _divergence, _opened
from ._codes import ZEL_ERR_COMM, ZEL_ERR_TIMEOUT, ZEL_ERR_TIMEOUT_FATAL
from ._calls import call, call_setter, calling, check, value
from ._snapshot_stream import SnapshotStream
from .errors import Error, error_for

BLOCK_WORDS = 384  # the most words one ReadData or WriteData exchange carries
DEFAULT_TIMEOUT_MS = 1000
GM_BYTES = 512
MFR_BYTES = 8

# What a method that takes bytes accepts; mypy refuses anything else (str, a list of ints).
BytesLike = Union[bytes, bytearray, memoryview]


@dataclass(frozen=True)
class Snapshot:
    """The latest state the board streamed: GM (512 bytes) and MFR (8 bytes).

    GM and MFR are read one after the other and may come from two consecutive snapshots.

    >>> with board.auto_transfer(100):
    ...     snap = board.snapshot()
    >>> snap.gm[:8], hex(snap.mfr_value)
    """

    gm: bytes
    mfr: bytes

    def __repr__(self) -> str:
        """One short line: MFR whole, and the start of GM.

        >>> Snapshot(bytes(range(256)) * 2, bytes(8))
        Snapshot(mfr=0000000000000000, gm=0001020304050607... 512 bytes)
        """
        return f"Snapshot(mfr={self.mfr.hex()}, gm={self.gm[:8].hex()}... {len(self.gm)} bytes)"

    @property
    def mfr_value(self) -> int:
        """MFR as one 64-bit number, read in the board's byte order (big-endian).

        >>> Snapshot(bytes(512), bytes([0, 0, 0, 0, 0, 0, 1, 2])).mfr_value
        258
        """
        return int.from_bytes(self.mfr, "big")


class Board:
    """An open board; get one with :func:`zelport.open`.

    Every method talks to the board through the one handle this object owns. Calls from
    several threads take turns: the library serves one request at a time per board.

    >>> with zelport.open(0) as board:
    ...     print(hex(board.read_word(0x0100)))
    """

    def __init__(self, handle: int, index: int, location: Optional[str] = None) -> None:
        self._handle: Optional[int] = handle
        self._index = index
        self._location = location
        self._timeout_ms = DEFAULT_TIMEOUT_MS
        # Reentrant: block reads and the auto-transfer manager hold it over several calls.
        self._lock = threading.RLock()
        _opened.opened(self)
        # Opened under the discovery lock, so ZELPORT_TRACE now is what the library read.
        _opened.announce(self, _opened.capture_now())

    # Life.

    @property
    def index(self) -> int:
        """The index the board was opened with.

        >>> zelport.open(1).index
        1
        """
        return self._index

    @property
    def location(self) -> Optional[str]:
        """Where the board is, when it was opened by location or listed in ZELPORT_DEVICES with
        ZELPORT_SCAN=0; None for a board the library found on the machine.

        >>> zelport.open("socket://127.0.0.1:5000").location
        'socket://127.0.0.1:5000'
        """
        return self._location

    @property
    def closed(self) -> bool:
        """True once :meth:`close` succeeded.

        >>> board.close(); board.closed
        True
        """
        return self._handle is None

    def close(self) -> None:
        """Closes the board; auto transfer is stopped first. A second call does nothing.

        When that stop fails the board stays open and Error is raised; on a link-lost board
        whose stream could not be stopped that is for good (the library keeps its port).

        >>> board.close(); board.close()
        """
        with self._lock:
            if self._handle is None:
                return
            closed, code = call("ZelCloseHandle", self._handle)
            if closed != 1 and code == ZEL_ERR_TIMEOUT:
                # The stop that comes first got no answer, but the recovery stopped the
                # stream: the handle is link-lost and now closes.
                closed, code = call("ZelCloseHandle", self._handle)
            if closed != 1:
                raise error_for(code, "ZelCloseHandle")
            self._handle = None
            _opened.closed(self)

    def __enter__(self) -> "Board":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        if kind is None:
            self.close()
            return
        # The body's exception is the one worth seeing; a failing close must not replace it.
        with contextlib.suppress(Error):
            self.close()

    def __del__(self) -> None:
        # A board dropped without close gives its port back, unless the collector runs this
        # in the middle of a library call on the same thread; then the handle stays open.
        if getattr(self, "_handle", None) is not None and not calling():
            with contextlib.suppress(Exception):
                self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        where = f" location={self._location!r}" if self._location is not None else ""
        return f"<zelport.Board index={self._index}{where} {state}>"

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the board is closed")
        return self._handle

    def _check(self, name: str, *arguments: object) -> None:
        try:
            check(name, self._live(), *arguments)
        except Error as error:
            self._after(error)
            raise

    def _value(self, name: str) -> int:
        try:
            return value(name, self._live())
        except Error as error:
            self._after(error)
            raise

    def _after(self, error: Error) -> None:
        if error.code in (ZEL_ERR_TIMEOUT, ZEL_ERR_TIMEOUT_FATAL):
            # The library puts the timeout back to its default after a request without answer.
            self._timeout_ms = DEFAULT_TIMEOUT_MS
        # Under a replay that the run left, the failure is the divergence, not the board.
        _divergence.raise_if_diverged(error)

    # Board facts and settings.

    @property
    def firmware_version(self) -> int:
        """The board's firmware version, 0 to 0xFFF, asked from the board.

        >>> hex(board.firmware_version)
        '0x123'
        """
        with self._lock:
            return self._value("ZelGetFirmwareVersion")

    @property
    def board_id(self) -> int:
        """The board id, 0 to 3 (the low two bits of the identity word at 0x3F02).

        >>> board.board_id
        1
        """
        with self._lock:
            return self._value("ZelBoardID")

    @property
    def timeout_ms(self) -> int:
        """How long a request waits for its answer, 0 to 65535 ms (1000 when opened).

        A request that gets no answer costs more than this: the library's recovery follows, an
        exchange of its own that waits 1000 ms, and the call raises zelport.TimeoutError (code
        10 even when the board answered the recovery: its first answer after a timeout is
        taken for the late one). The timeout is back to 1000 ms after that.

        >>> board.timeout_ms = 250
        """
        return self._timeout_ms

    @timeout_ms.setter
    def timeout_ms(self, milliseconds: int) -> None:
        milliseconds = _checks.in_range("timeout_ms", milliseconds, 0, 0xFFFF)
        with self._lock:
            call_setter("ZelSetTimeOutMs", self._live(), milliseconds)
            self._timeout_ms = milliseconds

    def set_pause(self, wait_ms: int, every: int) -> None:
        """Makes the board's reader pause wait_ms (0 to 100) once every `every` (0 to 5000) turns.

        >>> board.set_pause(1, 5000)
        """
        wait_ms = _checks.in_range("wait_ms", wait_ms, 0, 100)
        every = _checks.in_range("every", every, 0, 5000)
        with self._lock:
            call_setter("ZelSetWaitTimeMs_WaitCount", self._live(), wait_ms, every)

    # Memory.

    def read_word(self, address: int) -> int:
        """The word at an even address below 0x2400, or the identity word at 0x3F02.

        >>> hex(board.read_word(0x0100))
        '0x100'
        """
        address = _checks.word_address(address, also=(_checks.IDENTITY_ADDRESS,))
        word = ctypes.c_uint16()
        with self._lock:
            self._check("ZelReadWord", address, ctypes.byref(word))
        return word.value

    def write_word(self, address: int, value: int) -> None:
        """Writes a word at an even address below 0x2400 (or 1 to 0x3F00: see :meth:`reset`).

        >>> board.write_word(0x0100, 0xBEEF)
        """
        address = _checks.word_address(address, also=(_checks.RESET_ADDRESS,))
        value = _checks.in_range("value", value, 0, 0xFFFF)
        with self._lock:
            self._check("ZelWriteWord", address, value)

    def read_byte(self, address: int) -> int:
        """The byte at 0x0000 to 0x23FF, 0x3F02 or 0x3F03 (an even address is a word's low byte).

        >>> hex(board.read_byte(0x0101))
        '0x1'
        """
        address = _checks.byte_address(address, also=(_checks.IDENTITY_ADDRESS, _checks.IDENTITY_ADDRESS + 1))
        byte = ctypes.c_uint8()
        with self._lock:
            self._check("ZelReadByte", address, ctypes.byref(byte))
        return byte.value

    def write_byte(self, address: int, value: int) -> None:
        """Writes one byte at 0x0000 to 0x23FF (the board reads its word and writes it back).

        >>> board.write_byte(0x0101, 0x5A)
        """
        address = _checks.byte_address(address)
        value = _checks.in_range("value", value, 0, 0xFF)
        with self._lock:
            self._check("ZelWriteByte", address, value)

    def read_bytes(self, address: int, length: int) -> bytes:
        """`length` bytes (an even number) from an even address, in the board's memory order:
        byte A is the low byte of the word at A.

        Any length that fits below 0x2400 is read, in exchanges of up to 384 words.

        >>> board.read_bytes(0x0000, 8).hex()
        '0000020004000600'
        """
        address = _checks.word_address(address)
        length = _checks.integer("length", length)
        if length < 0:
            raise ValueError(f"length {length} is negative")
        _checks.block(address, length)
        buffer = ctypes.create_string_buffer(length)
        start = ctypes.addressof(buffer)
        with self._lock:
            for first in range(0, length // 2, BLOCK_WORDS):
                count = min(BLOCK_WORDS, length // 2 - first)
                self._check("ZelReadData", address + 2 * first, count, start + 2 * first)
        return buffer.raw

    def write_bytes(self, address: int, data: BytesLike) -> None:
        """Writes `data` (an even number of bytes) from an even address, unchanged, in the
        board's memory order, as :meth:`read_bytes` reads it.

        >>> board.write_bytes(0x0200, bytes.fromhex("efbe3412"))
        """
        address = _checks.word_address(address)
        payload = _checks.byte_string("data", data)
        _checks.block(address, len(payload))
        buffer = ctypes.create_string_buffer(payload, len(payload))
        start = ctypes.addressof(buffer)
        words = len(payload) // 2
        with self._lock:
            for first in range(0, words, BLOCK_WORDS):
                count = min(BLOCK_WORDS, words - first)
                self._check("ZelWriteData", address + 2 * first, count, start + 2 * first)

    def read_words(self, address: int, count: int) -> List[int]:
        """`count` words from an even address, each a number 0 to 0xFFFF.

        >>> [hex(word) for word in board.read_words(0x0100, 2)]
        ['0x100', '0x102']
        """
        count = _checks.integer("count", count)
        if count < 0:
            raise ValueError(f"count {count} is negative")
        data = self.read_bytes(address, 2 * count)
        return [data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)]

    def write_words(self, address: int, words: Sequence[int]) -> None:
        """Writes words (numbers 0 to 0xFFFF) from an even address, as :meth:`read_words` reads them.

        >>> board.write_words(0x0200, [0xBEEF, 0x1234])
        """
        if isinstance(words, (bytes, bytearray, memoryview, str)):
            raise TypeError(f"words must be a sequence of integers, not {type(words).__name__}: "
                            "write_bytes takes bytes")
        payload = bytearray()
        for position, word in enumerate(words):
            word = _checks.in_range(f"words[{position}]", word, 0, 0xFFFF)
            payload += word.to_bytes(2, "little")
        self.write_bytes(address, payload)

    def read(self, address: int, words: int) -> bytes:
        """Deprecated: :meth:`read_bytes` takes a length in bytes, :meth:`read_words` gives numbers.

        Reads `words` words and returns their 2 x `words` bytes, as before.
        """
        warnings.warn("Board.read(address, words) is deprecated: use read_bytes(address, 2 * words) "
                      "or read_words(address, words)", DeprecationWarning, stacklevel=2)
        return self.read_bytes(address, 2 * _checks.integer("words", words))

    def write(self, address: int, data: BytesLike) -> None:
        """Deprecated: the same as :meth:`write_bytes`."""
        warnings.warn("Board.write(address, data) is deprecated: use write_bytes or write_words",
                      DeprecationWarning, stacklevel=2)
        self.write_bytes(address, data)

    def dump(self) -> bytes:
        """All 9216 bytes of the chip's memory.

        >>> open("memory.bin", "wb").write(board.dump())
        9216
        """
        return self.read_bytes(0, _checks.MEMORY_BYTES)

    def load(self, data: BytesLike) -> None:
        """Writes all 9216 bytes of the chip's memory.

        >>> board.load(open("memory.bin", "rb").read())
        """
        payload = _checks.byte_string("data", data)
        if len(payload) != _checks.MEMORY_BYTES:
            raise ValueError(f"the memory is {_checks.MEMORY_BYTES} bytes, not {len(payload)}")
        self.write_bytes(0, payload)

    def reset(self) -> None:
        """Resets the VLK chip (writes 1 to 0x3F00).

        >>> board.reset()
        """
        with self._lock:
            self._check("ZelResetVLK")

    # Protect table.

    def protect(self, index: int) -> bytes:
        """Protect entry `index` (0 to 63): 8 bytes as the board holds them.

        >>> board.protect(5).hex()
        '0011223344556677'
        """
        index = _checks.protect_index(index)
        entry = (ctypes.c_uint8 * _checks.PROTECT_BYTES)()
        with self._lock:
            self._check("ZelReadProtect", index, entry)
        return bytes(entry)

    def set_protect(self, index: int, entry: BytesLike) -> None:
        """Writes protect entry `index` (0 to 63) from 8 bytes.

        >>> board.set_protect(5, bytes.fromhex("0011223344556677"))
        """
        index = _checks.protect_index(index)
        payload = _checks.byte_string("entry", entry)
        if len(payload) != _checks.PROTECT_BYTES:
            raise ValueError(f"a protect entry is {_checks.PROTECT_BYTES} bytes, not {len(payload)}")
        source = (ctypes.c_uint8 * _checks.PROTECT_BYTES).from_buffer_copy(payload)
        with self._lock:
            self._check("ZelWriteProtect", index, source)

    # Snapshots.

    def start_auto_transfer(self, interval: int) -> None:
        """Makes the board stream snapshots; interval 8 to 800 goes to the board unchanged (the
        board defines its unit; the virtual board takes milliseconds).

        >>> board.start_auto_transfer(100)
        """
        interval = _checks.in_range("interval", interval, 8, 800)
        with self._lock:
            self._check("ZelStartAutoTrans", interval)

    def stop_auto_transfer(self) -> None:
        """Stops the snapshot stream.

        >>> board.stop_auto_transfer()
        """
        with self._lock:
            self._check("ZelStopAutoTrans")

    @contextlib.contextmanager
    def auto_transfer(self, interval: int) -> Iterator["Board"]:
        """Streams snapshots while the block runs (interval 8 to 800, unchanged to the board,
        in the board's unit; the virtual board takes milliseconds).

        >>> with board.auto_transfer(100):
        ...     while (snap := board.snapshot()) is None:
        ...         time.sleep(0.05)
        """
        self.start_auto_transfer(interval)
        try:
            yield self
        except BaseException:
            # The block's exception is the one worth seeing; the stop is tried all the same.
            with contextlib.suppress(Error, ValueError):
                self.stop_auto_transfer()
            raise
        if not self.closed:
            self.stop_auto_transfer()

    def snapshots(self, interval: int, poll: Optional[float] = None) -> SnapshotStream:
        """Each new snapshot once, as it arrives, while auto transfer runs (interval 8 to 800,
        in the board's unit; the virtual board's is milliseconds). `poll` is how often the
        latest snapshot is read, in seconds (default: half the interval, taken as ms).

        Auto transfer starts with the first read (or the ``with``) and stops when the stream
        ends: the ``with`` block left, ``close()``, a read that failed, or the stream dropped
        (``break`` out of a bare ``for``: at once in CPython, which frees it then). The ``with``
        form says where it ends; prefer it.

        The library holds the latest snapshot and no count of them, so a new one is told by its
        content: a snapshot equal to the one before is not yielded again.

        >>> with board.snapshots(100) as stream:
        ...     for snapshot in stream:
        ...         if snapshot.mfr_value > 10:
        ...             break                    # auto transfer stops with the block
        """
        interval = _checks.in_range("interval", interval, 8, 800)
        return SnapshotStream(self, interval, poll)

    def snapshot(self) -> Optional[Snapshot]:
        """The latest snapshot while auto transfer runs, or None before the first one arrives.

        >>> board.snapshot().mfr.hex()
        '0000000000000007'
        """
        gm = (ctypes.c_uint8 * GM_BYTES)()
        mfr = (ctypes.c_uint8 * MFR_BYTES)()
        with self._lock:
            handle = self._live()
            for name, area in (("ZelReadGM", gm), ("ZelReadMFR", mfr)):
                done, code = call(name, handle, area)
                if done == 1:
                    continue
                if code == ZEL_ERR_COMM:  # no snapshot has arrived since auto transfer started
                    return None
                error = error_for(code, name)
                self._after(error)
                raise error
        return Snapshot(bytes(gm), bytes(mfr))
