# SPDX-License-Identifier: MIT
"""Test helpers: a virtual board that replays a capture from the field.

>>> import zelport, zelport.testing
>>> with zelport.testing.replay("field.pcapng") as location:
...     with zelport.open() as board:          # the replaying board is board 0
...         print(hex(board.read_word(0x0100)))

The board is ``zelsim --replay`` run as a child process: each request the test sends gets what
the board in the capture sent for it, faults and delays included. While the block runs the
library sees that board alone (``ZELPORT_DEVICES``, ``ZELPORT_SCAN=0``); both come back to what
they were afterwards. When the block ends without an exception of its own and the run left the
capture (a request the capture never saw), ``ReplayDiverged`` says where, unless ``check`` is
false.
"""

from __future__ import annotations

import contextlib
import os
import shutil
import subprocess
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Union

__all__ = ["ReplayDiverged", "replay"]

# zelsim --replay's exit status when the run left the capture.
_LEFT_CAPTURE = 3


class ReplayDiverged(AssertionError):
    """The run sent a request the capture never saw; the message is zelsim's account."""


def _find_zelsim(zelsim: Optional[str]) -> str:
    found = zelsim or os.environ.get("ZELSIM") or shutil.which("zelsim")
    if not found:
        raise FileNotFoundError("zelsim was not found: pass zelsim=PATH, set ZELSIM, or put it on PATH")
    return found


@contextlib.contextmanager
def replay(capture: Union[str, "os.PathLike[str]"], *, strict: bool = False, speed: Optional[float] = None,
           interface: Optional[int] = None, check: bool = True, zelsim: Optional[str] = None) -> Iterator[str]:
    """Serves a board that replays ``capture`` and yields its location.

    strict: answer only requests the capture holds (no memory image).
    speed: play snapshot streams this many times as fast (0: as fast as the line allows).
    interface: the capture's interface whose board is replayed (default: the first board).
    check: raise ReplayDiverged at the end when the run left the capture.
    zelsim: the zelsim program (default: $ZELSIM, then PATH).
    """
    command: List[str] = [_find_zelsim(zelsim), "--replay", os.fspath(Path(capture))]
    if strict:
        command.append("--strict")
    if speed is not None:
        command += ["--speed", repr(float(speed))]
    if interface is not None:
        command += ["--interface", str(int(interface))]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stdout is not None and process.stderr is not None
    location = process.stdout.readline().strip()
    if not location:
        process.wait(timeout=30)
        said = process.stderr.read().strip()
        process.stdout.close()
        process.stderr.close()
        raise ValueError(said or f"zelsim could not replay {capture}")

    saved: Dict[str, Optional[str]] = {name: os.environ.get(name) for name in ("ZELPORT_DEVICES", "ZELPORT_SCAN")}
    os.environ["ZELPORT_DEVICES"] = location
    os.environ["ZELPORT_SCAN"] = "0"
    failed = False
    try:
        yield location
    except BaseException:
        failed = True
        raise
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        process.terminate()
        _, said = process.communicate(timeout=30)
        if check and not failed and process.returncode == _LEFT_CAPTURE:
            account = [line for line in said.splitlines() if "the run left the capture" in line]
            raise ReplayDiverged(account[-1] if account else said.strip())
