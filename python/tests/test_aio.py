# SPDX-License-Identifier: MIT
"""zelport.aio: boards awaited from one event loop, each on a worker thread of its own."""

from __future__ import annotations

import asyncio
import threading
import unittest

import support

import zelport
import zelport.aio
from zelport import _library, _opened
from zelport.testing import VirtualBoard


def run(coroutine: "asyncio.Future[None] | object") -> None:
    asyncio.run(asyncio.wait_for(coroutine, timeout=120))  # type: ignore[arg-type]


class Aio(unittest.TestCase):
    def test_calls_and_their_outcomes(self) -> None:
        async def body() -> None:
            with VirtualBoard() as sim:
                async with zelport.aio.open(sim.location) as board:
                    self.assertEqual(await board.firmware_version(), 0x123)
                    await board.write_words(0x0200, [1, 2, 3])
                    self.assertEqual(await board.read_words(0x0200, 3), [1, 2, 3])
                    self.assertEqual(await asyncio.gather(*(board.read_word(a) for a in (0x10, 0x12, 0x14))),
                                     [0x10, 0x12, 0x14])
                    with self.assertRaises(ValueError):
                        await board.read_word(0x0101)
                self.assertTrue(board.closed)
                with self.assertRaises(zelport.NoBoardError):
                    await zelport.aio.open(3)

        run(body())

    @unittest.skipUnless(_library.codes_per_thread,
                         "this library keeps one error code for the process (no ZELPORT_ERRORS=thread)")
    def test_a_board_that_times_out_holds_up_no_other(self) -> None:
        async def body() -> None:
            with VirtualBoard() as silent_sim, VirtualBoard() as healthy_sim:
                async with zelport.aio.open(silent_sim.location) as silent, \
                        zelport.aio.open(healthy_sim.location) as healthy:
                    await silent.set_timeout_ms(60000)
                    silent_sim.clear_requests()
                    silent_sim.silence()
                    waiting = asyncio.ensure_future(silent.read_word(0x0100))
                    await asyncio.get_running_loop().run_in_executor(None, silent_sim.wait_requests, 1)
                    for address in range(0x0200, 0x0210, 2):
                        self.assertEqual(await healthy.read_word(address), address)
                    self.assertFalse(waiting.done())
                    silent_sim.unplug()
                    with self.assertRaises(zelport.Error):
                        await waiting

        run(body())

    def test_a_cancelled_call_finishes_on_its_thread_and_the_next_call_sees_it(self) -> None:
        async def body() -> None:
            with VirtualBoard() as sim:
                async with zelport.aio.open(sim.location) as board:
                    await board.set_timeout_ms(400)
                    sim.clear_requests()
                    sim.silence()
                    call = asyncio.ensure_future(board.read_word(0x0100))
                    await asyncio.get_running_loop().run_in_executor(None, sim.wait_requests, 1)
                    call.cancel()
                    with self.assertRaises(asyncio.CancelledError):
                        await call
                    # The read timed out on the worker after all: the board is link-lost now.
                    with self.assertRaises(zelport.LinkLostError):
                        await board.read_word(0x0100)
                # Closing waited for the worker: its thread is gone.
                self.assertFalse([t for t in threading.enumerate() if t.name.startswith("zelport-board")])

        run(body())

    def test_a_snapshot_stream_stops_however_the_loop_is_left(self) -> None:
        async def bare_break(board: zelport.aio.Board, seen: list) -> None:
            async for snapshot in board.snapshots(20):
                seen.append(snapshot)
                if len(seen) == 3:
                    break

        async def bare_exception(board: zelport.aio.Board, seen: list) -> None:
            with self.assertRaises(KeyError):
                async for snapshot in board.snapshots(20):
                    seen.append(snapshot)
                    raise KeyError("the loop's own failure")

        async def block_break(board: zelport.aio.Board, seen: list) -> None:
            async with board.snapshots(20) as stream:
                async for snapshot in stream:
                    seen.append(snapshot)
                    break

        async def block_exception(board: zelport.aio.Board, seen: list) -> None:
            with self.assertRaises(KeyError):
                async with board.snapshots(20) as stream:
                    async for snapshot in stream:
                        seen.append(snapshot)
                        raise KeyError("the loop's own failure")

        # (how the loop is left, whether the stop is done when the loop is; else it is queued
        # ahead of the board's next call)
        cases = [(bare_break, False), (bare_exception, False), (block_break, True), (block_exception, True)]

        async def body() -> None:
            with VirtualBoard() as sim:
                async with zelport.aio.open(sim.location) as board:
                    for leave, done_at_once in cases:
                        seen: list = []
                        await leave(board, seen)
                        self.assertEqual(len(set(seen)), len(seen), "each snapshot once")
                        if done_at_once:
                            self.assertFalse(sim.auto_transfer.running, leave.__name__)
                        self.assertEqual(await board.read_word(0x0100), 0x0100)
                        self.assertEqual(sim.auto_transfer, (False, 20), leave.__name__)

        run(body())

    def test_the_blocking_snapshot_stream_stops_however_the_loop_is_left(self) -> None:
        def bare_break(board: zelport.Board) -> None:
            for _ in board.snapshots(20):
                break

        def bare_exception(board: zelport.Board) -> None:
            with self.assertRaises(KeyError):
                for _ in board.snapshots(20):
                    raise KeyError("the loop's own failure")

        def block_break(board: zelport.Board) -> None:
            with board.snapshots(20) as stream:
                for _ in stream:
                    break

        with VirtualBoard() as sim, sim.open() as board:
            for leave in (bare_break, bare_exception, block_break):
                leave(board)
                self.assertFalse(sim.auto_transfer.running, leave.__name__)

    def test_a_cancelled_stream_stops_too(self) -> None:
        async def body() -> None:
            with VirtualBoard() as sim:
                async with zelport.aio.open(sim.location) as board:
                    first = asyncio.Event()

                    async def consume() -> None:
                        async for _ in board.snapshots(20):
                            first.set()

                    consumer = asyncio.ensure_future(consume())
                    await first.wait()
                    consumer.cancel()
                    with self.assertRaises(asyncio.CancelledError):
                        await consumer
                    # The stream's stop ran before the consumer ended.
                    self.assertFalse(sim.auto_transfer.running)

        run(body())

    def test_a_task_cancelled_in_a_boards_block_waits_for_its_close_only_when_no_call_is_out(self) -> None:
        async def body() -> None:
            for call_out in (False, True):
                with self.subTest(call_out=call_out), VirtualBoard() as sim:
                    inside = asyncio.Event()

                    async def task() -> None:
                        async with zelport.aio.open(sim.location) as board:
                            async with board.auto_transfer(50):
                                await board.set_timeout_ms(60000)
                                inside.set()
                                if call_out:
                                    sim.clear_requests()
                                    sim.silence()
                                    await board.read_word(0x0100)
                                await asyncio.sleep(120)

                    running = asyncio.ensure_future(task())
                    await inside.wait()
                    if call_out:  # the read is out: the call waits for its answer
                        await asyncio.get_running_loop().run_in_executor(None, sim.wait_requests, 1)
                    running.cancel()
                    with self.assertRaises(asyncio.CancelledError):
                        await running
                    if call_out:
                        # The task ended while the read waits: stop and close are queued behind it.
                        self.assertEqual(_opened.open_count(), 1)
                        sim.unplug()
                        support.eventually(lambda: _opened.open_count() == 0 or None, "the queued close")
                    else:
                        self.assertEqual(_opened.open_count(), 0)
                        self.assertFalse(sim.auto_transfer.running)

        run(body())


if __name__ == "__main__":
    unittest.main()
