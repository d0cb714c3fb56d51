# SPDX-License-Identifier: MIT
"""What the package's tests share: the package from this source tree, the built library, and
zelsim boards reached through ZELPORT_DEVICES.

CTest sets ZELPORT_LIBRARY and ZELSIM; run by hand, the default build folder is used.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, List, Optional, TypeVar

PYTHON_DIR = Path(__file__).resolve().parent.parent
SOURCE_DIR = PYTHON_DIR.parent
BUILD_DIR = Path(os.environ.get("ZELPORT_BUILD_DIR", SOURCE_DIR / "build" / "default"))
os.environ.setdefault("ZELPORT_LIBRARY", str(BUILD_DIR / "api" / "libzelport.so.1"))
ZELSIM = os.environ.get("ZELSIM", str(BUILD_DIR / "sim" / "zelsim"))
# Boards of this machine stay out of the tests; only the listed zelsim boards are seen.
os.environ["ZELPORT_SCAN"] = "0"
os.environ.setdefault("ZELPORT_DEVICES", "")
sys.path.insert(0, str(PYTHON_DIR))

T = TypeVar("T")


class VirtualBoard:
    """A zelsim process serving one board on a pseudo-terminal, with its control channel."""

    def __init__(self, *options: str) -> None:
        self._folder = tempfile.mkdtemp(prefix="zelport-python-")
        control = os.path.join(self._folder, "control")
        self._process = subprocess.Popen(
            [ZELSIM, "--control", control, *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert self._process.stdout is not None
        self.path = self._process.stdout.readline().strip()
        if not self.path:
            self._process.wait(timeout=30)
            raise RuntimeError(f"zelsim did not start: {self._process.stderr.read()}")
        # zelsim holds both ends of its FIFOs, so neither open blocks.
        self._commands = open(control, "w", buffering=1)
        self._replies = open(control + ".reply", "r")
        token = f"python{os.getpid()}"
        self._commands.write(f"ping {token}\n")
        while self._replies.readline().strip() != f"ok {token}":
            pass

    def command(self, line: str) -> str:
        """Runs one control command and returns what follows "ok"."""
        self._commands.write(line + "\n")
        reply = self._replies.readline().strip()
        if reply != "ok" and not reply.startswith("ok "):
            raise AssertionError(f"zelsim {line!r}: {reply!r}")
        return reply[3:]

    def requests(self) -> List[int]:
        """The command codes of the requests received since the last call, oldest first."""
        listed = self.command("requests").split()[1:]
        self.command("clear-requests")
        return [int(entry.split(":")[0]) for entry in listed]

    def go_silent_once(self, late_answer: Optional[str] = None) -> None:
        """Leaves the next request unanswered. With late_answer (a command code and answer body,
        e.g. "1:010000"), its answer comes late, just before the recovery's first answer, as a
        slow board's would; the library takes that first answer after a timeout for the late
        one, so without it the recovery's first attempt goes unanswered too."""
        self.command("fault silent")
        if late_answer is not None:
            command, body = late_answer.split(":")
            last = int(self.command("requests").split()[-1].split(":")[1])
            self.command(f"fault noise late={command}:{last % 0xFFFF + 1}:{body}")

    def close(self) -> None:
        self._commands.close()
        self._replies.close()
        self._process.terminate()
        self._process.wait(timeout=30)
        self._process.stdout.close()
        self._process.stderr.close()
        shutil.rmtree(self._folder, ignore_errors=True)


def list_boards(*boards: VirtualBoard) -> None:
    """Makes the library see exactly these boards, in this order (read at every discovery)."""
    os.environ["ZELPORT_DEVICES"] = ";".join(board.path for board in boards)


def eventually(probe: Callable[[], Optional[T]], what: str) -> T:
    """Polls until probe returns something other than None; the bound only catches a hang."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        result = probe()
        if result is not None:
            return result
        time.sleep(0.02)
    raise AssertionError(f"no {what} within 30 s")
