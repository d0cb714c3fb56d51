# SPDX-License-Identifier: MIT
"""A four-slot station: boards opened at once, from threads and from asyncio, where one board
never answers its open; and an asyncio open given up on, which must stay quiet."""

from __future__ import annotations

import asyncio
import os
import subprocess
import sys
import threading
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


if __name__ == "__main__":
    unittest.main()
