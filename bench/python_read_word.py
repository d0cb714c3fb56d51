#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the Python package adds to one READ_WORD: zelport.Board.read_word beside the library's
ZelReadWord called straight through ctypes, on the same open board in the same run.

The virtual board runs in its own process (zelsim on a pseudo-terminal). The two ways alternate
call by call, so that both see the same machine load; each round gives the median of each way,
and the overhead is the median over the rounds of (package - library).

It runs twice, each time in a process of its own: with the Ctrl-C watch (the package's default:
the library watches Python's wakeup descriptor for the main thread's exchanges) and without it
(ZELPORT_INTERRUPT_FD naming no descriptor, so neither the package nor the library sets one
up, as before there was a watch), and says what the watch costs a call.

    python3 bench/python_read_word.py [rounds] [calls-per-round]

Run from the source tree after a build (build/default), or with ZELPORT_LIBRARY and ZELSIM set.
Not run by ctest: its figures depend on the machine.
"""

from __future__ import annotations

import ctypes
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Dict, List, Tuple

SOURCE_DIR = Path(__file__).resolve().parent.parent
BUILD_DIR = Path(os.environ.get("ZELPORT_BUILD_DIR", SOURCE_DIR / "build" / "default"))
os.environ.setdefault("ZELPORT_LIBRARY", str(BUILD_DIR / "api" / "libzelport.so.1"))
os.environ.setdefault("ZELSIM", str(BUILD_DIR / "sim" / "zelsim"))
sys.path.insert(0, str(SOURCE_DIR / "python"))

WITHOUT_WATCH = "--without-ctrl-c-watch"
if WITHOUT_WATCH in sys.argv:
    # A descriptor the user chose, which names none: the package keeps out, the library watches
    # nothing.
    os.environ["ZELPORT_INTERRUPT_FD"] = "-1"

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


def measure(rounds: int, calls: int) -> None:
    """One process's figures, as lines "name value" for the parent to read."""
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
    print("library", statistics.median(library))
    print("package", statistics.median(package))
    print("overhead", statistics.median(overhead), min(overhead), max(overhead))


def run(rounds: int, calls: int, without_watch: bool) -> Dict[str, List[float]]:
    command = [sys.executable, __file__, "--child", str(rounds), str(calls)]
    if without_watch:
        command.append(WITHOUT_WATCH)
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return {line.split()[0]: [float(x) for x in line.split()[1:]] for line in done.stdout.splitlines()}


def main() -> None:
    numbers = [a for a in sys.argv[1:] if not a.startswith("--")]
    rounds = int(numbers[0]) if numbers else 10
    calls = int(numbers[1]) if len(numbers) > 1 else 2000
    if "--child" in sys.argv:
        measure(rounds, calls)
        return
    print(f"READ_WORD on a zelsim pseudo-terminal, {rounds} rounds of {calls} calls each way, medians")
    print(f"  {'':28} {'ZelReadWord':>12} {'read_word':>12} {'package adds':>14}")
    figures = {}
    for without in (False, True):
        got = run(rounds, calls, without)
        figures[without] = got
        name = "without the Ctrl-C watch" if without else "with the Ctrl-C watch"
        overhead = got["overhead"]
        print(f"  {name:28} {got['library'][0]:9.1f} us {got['package'][0]:9.1f} us {overhead[0]:8.1f} us"
              f"  (rounds {overhead[1]:.1f} to {overhead[2]:.1f})")
    watch_costs = figures[False]["library"][0] - figures[True]["library"][0]
    print(f"  the watch costs a call        {watch_costs:+.1f} us (ZelReadWord with it, less without)")

if __name__ == "__main__":
    main()
