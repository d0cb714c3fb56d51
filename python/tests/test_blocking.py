# SPDX-License-Identifier: MIT
"""A four-slot station: boards opened at once, from threads and from asyncio, where one board
never answers its open; an asyncio open given up on, which must stay quiet; and Ctrl-C while the
main thread waits in a call."""

from __future__ import annotations

import asyncio
import os
import signal
import subprocess
import sys
import threading
import time
import unittest
from typing import Dict, List

import support  # noqa: F401 - the built library and zelsim

import zelport
import zelport.aio
from zelport import _library
from zelport.testing import VirtualBoard

MARK = 0x0300  # each healthy board carries its own word here, so an open shows which board it got


def station() -> List[VirtualBoard]:
    """Four boards: the first never answers (its open's request and the recovery after it)."""
    boards = [VirtualBoard() for _ in range(4)]
    boards[0].silence(times=8)
    for slot, sim in enumerate(boards[1:], start=1):
        sim.set_word(MARK, 0x5100 + slot)
    return boards


def close_all(boards: List[VirtualBoard]) -> None:
    for sim in boards:
        sim.close()


@unittest.skipUnless(_library.opens_from_count and _library.codes_per_thread,
                     "this library opens as it discovers (no ZELPORT_DISCOVERY=thread)")
class OpensBesideASilentBoard(unittest.TestCase):
    def test_threads(self) -> None:
        boards = station()
        try:
            silent_done = threading.Event()
            failures: List[BaseException] = []

            def open_the_silent_board() -> None:
                try:
                    zelport.open(boards[0].location).close()
                except zelport.Error as error:
                    failures.append(error)
                finally:
                    silent_done.set()

            silent = threading.Thread(target=open_the_silent_board)
            silent.start()
            boards[0].wait_requests(1)  # the silent board has the open's request: the open waits
            marks: Dict[int, int] = {}

            def open_healthy(slot: int) -> None:
                with zelport.open(boards[slot].location) as board:
                    marks[slot] = board.read_word(MARK)

            healthy = [threading.Thread(target=open_healthy, args=(slot,)) for slot in (1, 2, 3)]
            for thread in healthy:
                thread.start()
            for thread in healthy:
                thread.join(timeout=60)
            self.assertFalse(silent_done.is_set(), "the three opened while the silent open waited")
            self.assertEqual(marks, {1: 0x5101, 2: 0x5102, 3: 0x5103})  # each its own board
            silent.join(timeout=60)
            self.assertEqual(len(failures), 1)
        finally:
            close_all(boards)

    def test_asyncio(self) -> None:
        async def body(boards: List[VirtualBoard]) -> None:
            silent = asyncio.ensure_future(zelport.aio.open(boards[0].location))
            await asyncio.get_running_loop().run_in_executor(None, boards[0].wait_requests, 1)

            async def open_healthy(slot: int) -> int:
                async with zelport.aio.open(boards[slot].location) as board:
                    return await board.read_word(MARK)

            marks = await asyncio.gather(*(open_healthy(slot) for slot in (1, 2, 3)))
            self.assertFalse(silent.done(), "the three opened while the silent open waited")
            self.assertEqual(marks, [0x5101, 0x5102, 0x5103])
            with self.assertRaises(zelport.Error):
                await silent

        boards = station()
        try:
            asyncio.run(asyncio.wait_for(body(boards), timeout=120))
        finally:
            close_all(boards)


# Gives up on the open of a silent board, then on one that answers late (that board is opened
# after the await was cancelled, and must be closed for nobody), and waits for both to end.
ABANDONED_OPENS = r"""
import asyncio, gc, threading, time
import zelport, zelport.aio
from zelport.testing import VirtualBoard

def workers():
    return [t for t in threading.enumerate() if t.name.startswith("zelport-board")]

async def main():
    with VirtualBoard() as silent, VirtualBoard() as late:
        silent.silence(times=8)
        late.delay(400)
        for sim in (silent, late):
            try:
                await asyncio.wait_for(zelport.aio.open(sim.location), 0.1)
            except asyncio.TimeoutError:
                pass
        while workers():
            await asyncio.sleep(0.05)
        gc.collect()
        await asyncio.sleep(0)
        with late.open():  # the late open's board was closed: its port is free
            print("reopened")

asyncio.run(main())
"""


class AbandonedOpen(unittest.TestCase):
    def test_is_quiet_and_leaves_nothing_open(self) -> None:
        environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR), PYTHONASYNCIODEBUG="0")
        done = subprocess.run([sys.executable, "-c", ABANDONED_OPENS], env=environment, capture_output=True,
                              text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), "reopened")
        self.assertEqual(done.stderr, "")


# Waits in a read of a board that never answers (an 8 s timeout) until Ctrl-C; then says what the
# board does after.
BLOCKED_CALL = r"""
import sys, zelport
board = zelport.open(sys.argv[1])
board.timeout_ms = 8000
print("ready", flush=True)
sys.stdin.readline()
try:
    board.read_word(0x0100)
except KeyboardInterrupt:
    print("interrupted", flush=True)
try:
    board.read_word(0x0100)
except zelport.LinkLostError:
    print("link-lost", flush=True)
board.close()
print("closed", flush=True)
"""

# The same under asyncio.run, with the board's async with: Ctrl-C cancels the task, which ends
# at once; the worker closes the board once the call has waited out its timeout.
AWAITED_CALL = r"""
import asyncio, sys, time, zelport, zelport.aio
from zelport import _opened

async def main():
    async with zelport.aio.open(sys.argv[1]) as board:
        await board.set_timeout_ms(8000)
        print("ready", flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
        await board.read_word(0x0100)

try:
    asyncio.run(main())
except KeyboardInterrupt:
    print("interrupted", flush=True)
deadline = time.monotonic() + 60
while _opened.open_count() and time.monotonic() < deadline:
    time.sleep(0.05)
print("closed" if _opened.open_count() == 0 else "still open", flush=True)
"""


@unittest.skipIf(sys.platform == "win32", "Ctrl-C ends a waiting call on POSIX only")
class CtrlC(unittest.TestCase):
    def test_a_call_waiting_on_a_silent_board_answers_at_once(self) -> None:
        for name, script, after in (("blocking", BLOCKED_CALL, ["link-lost", "closed"]),
                                    ("asyncio", AWAITED_CALL, ["closed"])):
            with self.subTest(name):
                self.interrupt(script, after)

    def interrupt(self, script: str, after: "list[str]") -> None:
        environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR))
        with VirtualBoard() as sim:
            child = subprocess.Popen([sys.executable, "-c", script, sim.location], env=environment,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
            try:
                assert child.stdin is not None and child.stdout is not None
                self.assertEqual(child.stdout.readline().strip(), "ready")
                sim.clear_requests()
                sim.silence(times=8)
                child.stdin.write("go\n")
                child.stdin.flush()
                sim.wait_requests(1)  # the read is out: the call waits for its answer
                sent = time.monotonic()
                child.send_signal(signal.SIGINT)
                answered = child.stdout.readline().strip()
                took = time.monotonic() - sent
                # Read through the same buffered streams: readline may have taken more already.
                child.stdin.close()
                out, err = child.stdout.read(), child.stderr.read()  # type: ignore[union-attr]
                child.wait(timeout=60)
            finally:
                if child.poll() is None:
                    child.kill()
                    child.wait()
            self.assertEqual(answered, "interrupted", err)
            # Far inside the 8 s the call would wait, then a recovery; a loaded machine may take
            # its time to deliver the signal, so the bound is wide.
            self.assertLess(took, 4.0)
            self.assertEqual(out.split(), after, err)
            self.assertEqual(child.returncode, 0, err)


if __name__ == "__main__":
    unittest.main()
