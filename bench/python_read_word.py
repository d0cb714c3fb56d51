#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the Python package adds to one READ_WORD: zelport.Board.read_word beside the library's
ZelReadWord called straight through ctypes, on the same open board in the same run.

The virtual board runs in its own process (zelsim on a pseudo-terminal). The two ways alternate
call by call, so that both see the same machine load; each round gives the median of each way,
and the overhead is the median over the rounds of (package - library).

    python3 bench/python_read_word.py [rounds] [calls-per-round]

Run from the source tree after a build (build/default), or with ZELPORT_LIBRARY and ZELSIM set.
Not run by ctest: its figures depend on the machine.
"""

from __future__ import annotations

import ctypes
import os
import statistics
import sys
import time
from pathlib import Path
from typing import Callable, List, Tuple

SOURCE_DIR = Path(__file__).resolve().parent.parent
BUILD_DIR = Path(os.environ.get("ZELPORT_BUILD_DIR", SOURCE_DIR / "build" / "default"))
os.environ.setdefault("ZELPORT_LIBRARY", str(BUILD_DIR / "api" / "libzelport.so.1"))
os.environ.setdefault("ZELSIM", str(BUILD_DIR / "sim" / "zelsim"))
sys.path.insert(0, str(SOURCE_DIR / "python"))

import zelport  # noqa: E402
from zelport import _library  # noqa: E402
from zelport.testing import VirtualBoard  # noqa: E402

ADDRESS = 0x0100


def interleaved_medians_us(first: Callable[[], object], second: Callable[[], object],
                           calls: int) -> Tuple[float, float]:
    """Calls the two in turn, `calls` times each, and gives the median time of each in us: calls
    side by side see the same load, which a round of each alone does not on a busy machine."""
    times: Tuple[List[int], List[int]] = ([], [])
    clock = time.perf_counter_ns
    for _ in range(calls):
        for way, call in enumerate((first, second)):
            start = clock()
            call()
            times[way].append(clock() - start)
    return statistics.median(times[0]) / 1000, statistics.median(times[1]) / 1000


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    with VirtualBoard() as sim, zelport.open(sim.location) as board:
        handle = board._handle  # the same handle, called without the package
        word = ctypes.c_uint16()
        reference = ctypes.byref(word)
        read = _library.library.ZelReadWord

        def library_call() -> None:
            if read(handle, ADDRESS, reference) != 1:
                raise RuntimeError("ZelReadWord failed")

        def package_call() -> None:
            board.read_word(ADDRESS)

        interleaved_medians_us(package_call, library_call, calls // 10)  # warms both paths up
        package, library, overhead = [], [], []
        for _ in range(rounds):
            p, c = interleaved_medians_us(package_call, library_call, calls)
            package.append(p)
            library.append(c)
            overhead.append(p - c)
    print(f"READ_WORD on a zelsim pseudo-terminal, {rounds} rounds of {calls} calls each way")
    print(f"  ZelReadWord through ctypes   median {statistics.median(library):8.1f} us per call")
    print(f"  zelport.Board.read_word      median {statistics.median(package):8.1f} us per call")
    print(f"  the package adds             median {statistics.median(overhead):8.1f} us per call "
          f"(rounds {min(overhead):.1f} to {max(overhead):.1f})")


if __name__ == "__main__":
    main()
