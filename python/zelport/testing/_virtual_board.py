# SPDX-License-Identifier: MIT
"""A virtual board (zelsim) for tests, driven through its control port as methods."""

from __future__ import annotations

import contextlib
import os
import shutil
import sys
import tempfile
from types import TracebackType
from typing import TYPE_CHECKING, List, NamedTuple, Optional, Tuple, Type, Union

from ._zelsim import ControlError, ZelsimProcess

if TYPE_CHECKING:
    from ..board import Board

BytesLike = Union[bytes, bytearray, memoryview]

# zelsim keeps the latest 1000 requests, so a wait can ask for no more.
MAX_WAITED_REQUESTS = 1000


class Request(NamedTuple):
    """One request the board received: its command code and sequence number."""

    command: int
    sequence: int


class Auto(NamedTuple):
    """The board's auto transfer: running or not, and the interval it was last started with."""

    running: bool
    interval: int


def _hex(data: BytesLike) -> str:
    return bytes(data).hex()


class VirtualBoard:
    """A zelsim board for a test: its location, and its controls as methods.

    On Linux the board is on a pseudo-terminal unless ``tcp`` is true; elsewhere (Windows) it is
    always on a loopback TCP port. Its control channel is a loopback TCP port too. Errors from
    zelsim's control channel raise ``ControlError`` with zelsim's own text.

    >>> with zelport.testing.VirtualBoard() as sim, sim.open() as board:
    ...     sim.silence()                  # the next request goes unanswered
    ...     board.read_word(0x0100)        # zelport.TimeoutError
    """

    def __init__(self, *, tcp: Optional[bool] = None, firmware_version: Optional[int] = None,
                 board_id: Optional[int] = None, zero_memory: bool = False, zelsim: Optional[str] = None) -> None:
        """tcp: serve on a loopback TCP port (default: only where there are no pseudo-terminals).
        firmware_version: 0 to 0xFFF (zelsim's default 0x123). board_id: 0 to 3 (default 1).
        zero_memory: memory and protect entries all zero (default: every word holds its address).
        zelsim: the zelsim program (default: $ZELSIM, then PATH)."""
        self.tcp = sys.platform != "linux" if tcp is None else bool(tcp)
        arguments: List[str] = []
        if self.tcp:
            arguments += ["--listen", "127.0.0.1:0"]
        if firmware_version is not None:
            arguments += ["--firmware-version", f"{int(firmware_version):X}"]
        if board_id is not None:
            arguments += ["--board-id", str(int(board_id))]
        if zero_memory:
            arguments.append("--zero-memory")
        self._process = ZelsimProcess(arguments, zelsim=zelsim)
        self._folder: Optional[str] = None
        self._plugged = True
        if self.tcp:
            self._location = self._process.location
        else:
            # A link of our own names the board across unplug and replug; it is removed while
            # the board is unplugged, so that nothing opens the pseudo-terminal the system may
            # give to another process meanwhile.
            self._folder = tempfile.mkdtemp(prefix="zelport-board-")
            self._location = os.path.join(self._folder, "board")
            self._point_link_at(self._process.location)

    # Life.

    @property
    def location(self) -> str:
        """Where the board is, for zelport.open(LOCATION) or ZELPORT_DEVICES: a path on Linux
        (that stays the same across unplug and replug) or socket://127.0.0.1:PORT."""
        return self._location

    @property
    def plugged(self) -> bool:
        return self._plugged

    def open(self) -> "Board":
        """Opens this board with the library: zelport.open(self.location)."""
        import zelport

        return zelport.open(self._location)

    def close(self) -> None:
        """Stops zelsim; a second call does nothing."""
        if self._process.returncode is None:
            self._process.stop()
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None

    def __enter__(self) -> "VirtualBoard":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<zelport.testing.VirtualBoard {self._location}>"

    def command(self, line: str) -> str:
        """Runs one control command as zelsim takes it (zelsim(1)); returns what follows "ok"."""
        return self._process.command(line)

    # Faults: each is queued for one request, or for the next `times` requests.

    def fault(self, kind: str, times: int = 1, **settings: Union[int, str, BytesLike]) -> None:
        """Queues zelsim's fault `kind` (silent, delay, other-sequence, other-command,
        result-code, malformed, bad-etx, noise, split, hang-up, next-session) for the next
        `times` requests; settings are its keys (ms, delta, command, code, status, noise,
        trailing, late), bytes given as bytes."""
        words = [f"fault {kind}"]
        for key, value in settings.items():
            text = _hex(value) if isinstance(value, (bytes, bytearray, memoryview)) else str(value)
            words.append(f"{key}={text}")
        for _ in range(_times(times)):
            self.command(" ".join(words))

    def silence(self, times: int = 1) -> None:
        """The next request(s) get no answer: the library times out."""
        self.fault("silent", times)

    def delay(self, ms: int, times: int = 1) -> None:
        """The next request(s) are answered `ms` milliseconds late."""
        self.fault("delay", times, ms=int(ms))

    def noise(self, data: BytesLike = b"", times: int = 1) -> None:
        """Bytes on the line before the next answer(s) (a few bytes without STX when empty)."""
        if data:
            self.fault("noise", times, noise=data)
        else:
            self.fault("noise", times)

    def wrong_sequence(self, delta: int = 1, times: int = 1) -> None:
        """The next answer(s) carry the request's sequence number plus `delta`."""
        self.fault("other-sequence", times, delta=int(delta))

    def refuse(self, code: int = 0, times: int = 1) -> None:
        """The next request(s) are refused: result code `code` and no data (on the wire 1 is
        success, so any other code is a refusal; the library reports ZEL_ERR_COMM)."""
        if int(code) == 1:
            raise ValueError("result code 1 is success on the wire: a refusal carries another")
        self.fault("result-code", times, code=int(code))

    def malformed(self, times: int = 1) -> None:
        """The next answer(s) carry one data byte too many."""
        self.fault("malformed", times)

    def bad_end(self, times: int = 1) -> None:
        """The next answer(s) end in another byte than ETX."""
        self.fault("bad-etx", times)

    def hang_up(self) -> None:
        """The board closes its side instead of answering the next request, as an unplug at
        that moment would; :meth:`replug` serves it again."""
        self.fault("hang-up")

    def clear_faults(self) -> None:
        """Drops every fault still queued."""
        self.command("clear-script")

    # Memory and protect table, as the board holds them.

    def word(self, address: int) -> int:
        return int(self.command(f"word {int(address)}"))

    def set_word(self, address: int, value: int) -> None:
        self.command(f"set-word {int(address)} {int(value)}")

    def protect(self, index: int) -> bytes:
        return bytes.fromhex(self.command(f"protect {int(index)}"))

    def set_protect(self, index: int, entry: BytesLike) -> None:
        self.command(f"set-protect {int(index)} {_hex(entry)}")

    # Requests received.

    def requests(self) -> List[Request]:
        """The requests received (the latest 1000), oldest first."""
        listed = self.command("requests").split()[1:]
        return [Request(*(int(part) for part in entry.split(":"))) for entry in listed]

    def clear_requests(self) -> None:
        self.command("clear-requests")

    def wait_requests(self, count: int, timeout: float = 10.0) -> List[Request]:
        """Waits until at least `count` requests were received since the last clear_requests
        (at most 1000), then returns them; ControlError when they do not come within `timeout`
        seconds, saying how many came.

        >>> sim.wait_requests(3, timeout=0.5)
        zelport.testing.ControlError: timeout: 1 of the 3 requests waited for came within 0.5 s
        """
        count = int(count)
        if not 0 <= count <= MAX_WAITED_REQUESTS:
            raise ValueError(f"count {count} is outside 0 to {MAX_WAITED_REQUESTS}")
        milliseconds = max(0, int(timeout * 1000))
        line = f"wait-requests {count} {milliseconds}"
        try:
            self._process.command(line, timeout=timeout + 30)
        except ControlError as error:
            if error.reply != "timeout":
                raise
            came = len(self.requests())
            raise ControlError(line, f"timeout: {came} of the {count} requests waited for came within "
                                     f"{timeout:g} s") from None
        return self.requests()

    # Snapshots.

    def push_snapshot(self) -> None:
        """Sends one snapshot now (while auto transfer runs)."""
        self.command("snapshot")

    @property
    def auto_transfer(self) -> Auto:
        running, interval = self.command("auto").split()
        return Auto(running == "1", int(interval))

    # The cable.

    def unplug(self) -> None:
        """Closes the board's side, as pulling the cable would: open handles become link-lost."""
        self.command("unplug")
        self._plugged = False
        if self._folder is not None:
            # Gone already when the board was unplugged before; zelsim takes that too.
            with contextlib.suppress(FileNotFoundError):
                os.unlink(self._location)

    def replug(self) -> str:
        """Serves the board again (a new pseudo-terminal behind the same location, or the same
        TCP port) and returns its location. A board still plugged in is unplugged first."""
        # The unplug also waits for a board that hung up by itself to be down: a plug that comes
        # while its serving thread is still ending would be taken for a board still serving.
        self.command("unplug")
        path = self.command("plug")
        self._plugged = True
        if self._folder is not None:
            self._point_link_at(path)
        return self._location

    @property
    def reset_count(self) -> int:
        """How many times the VLK chip was reset (ZelResetVLK, or 1 written to 0x3F00)."""
        return int(self.command("resets"))

    def _point_link_at(self, path: str) -> None:
        assert self._folder is not None
        staged = self._location + ".new"
        os.symlink(path, staged)
        os.replace(staged, self._location)


def _times(times: int) -> int:
    times = int(times)
    if times < 1:
        raise ValueError(f"times {times} is below 1")
    return times


__all__: Tuple[str, ...] = ("VirtualBoard", "Request", "Auto")
