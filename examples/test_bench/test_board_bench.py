# SPDX-License-Identifier: MIT
"""A small production test bench for the board, as a pytest suite.

Against the virtual board (a fresh one per test):
    pytest -p zelport.pytest_plugin examples/test_bench        # -p only from a source tree
Against a real board, where the tests that script faults are skipped:
    pytest examples/test_bench --zel-board 0 --junitxml=bench.xml
Keep the wire traffic of every failed test:
    pytest examples/test_bench --zel-trace traces/
"""

import asyncio

import pytest

import zelport
import zelport.aio

PATTERN = [0x0000, 0xFFFF, 0xAAAA, 0x5555]


def test_identity(zel_board):
    assert 0 <= zel_board.board_id <= 3
    assert 0 < zel_board.firmware_version <= 0x199


@pytest.mark.parametrize("word", PATTERN)
def test_memory_holds_a_pattern(zel_board, word):
    zel_board.write_words(0x0200, [word] * 64)
    assert zel_board.read_words(0x0200, 64) == [word] * 64


def test_protect_table_round_trip(zel_board):
    entry = bytes(range(8))
    zel_board.set_protect(7, entry)
    assert zel_board.protect(7) == entry


def test_a_silent_board_times_out_and_is_opened_again(zel_sim, zel_board):
    zel_board.timeout_ms = 200
    zel_sim.silence()
    with pytest.raises(zelport.TimeoutError):
        zel_board.read_word(0x0100)
    with pytest.raises(zelport.LinkLostError):
        zel_board.read_word(0x0100)
    zel_board.close()  # a link-lost board is closed and opened again
    with zel_sim.open() as again:
        assert again.read_word(0x0100) == zel_sim.word(0x0100)


def test_a_refused_write_leaves_the_memory_alone(zel_sim, zel_board):
    zel_sim.refuse()
    with pytest.raises(zelport.Error):
        zel_board.write_word(0x0300, 0x1234)
    assert zel_sim.word(0x0300) == 0x0300
    assert [request.command for request in zel_sim.requests()] == [0x11]  # one WRITE_WORD


def test_reset_reaches_the_chip(zel_sim, zel_board):
    before = zel_sim.reset_count
    zel_board.reset()
    assert zel_sim.reset_count == before + 1


def test_snapshots_stream_from_asyncio(zel_sim):
    async def three_snapshots():
        async with zelport.aio.open(zel_sim.location) as board:
            seen = []
            async with board.snapshots(20) as stream:  # auto transfer stops with the block
                async for snapshot in stream:
                    seen.append(snapshot)
                    if len(seen) == 3:
                        break
            return seen

    assert len(set(asyncio.run(three_snapshots()))) == 3
