# SPDX-License-Identifier: MIT
"""Board.auto_transfer and Board.snapshot over a zelsim board."""

from __future__ import annotations

import unittest

import support
import zelport


def setUpModule() -> None:
    global sim
    sim = support.VirtualBoard()
    support.list_boards(sim)


def tearDownModule() -> None:
    sim.close()


def whole_gm(gm: bytes) -> bool:
    # zelsim's GM holds its snapshot number in its first 4 bytes and again in its last 4.
    return gm[:4] == gm[-4:] and gm[:4] != bytes(4)


class AutoTransfer(unittest.TestCase):
    def setUp(self) -> None:
        self.board = zelport.open()
        self.addCleanup(self.board.close)

    def test_stream_runs_inside_the_block(self) -> None:
        board = self.board
        # 800 ms between snapshots: none comes before the first pushed one is asked for.
        with board.auto_transfer(800) as same:
            self.assertIs(same, board)
            self.assertEqual(sim.command("auto"), "1 800")
            self.assertIsNone(board.snapshot())
            sim.command("snapshot")
            snap = support.eventually(board.snapshot, "snapshot")
            self.assertEqual((len(snap.gm), len(snap.mfr)), (512, 8))
            self.assertTrue(whole_gm(snap.gm))
            self.assertEqual(snap.mfr_value, int.from_bytes(snap.mfr, "big"))
            self.assertGreater(snap.mfr_value, 0)  # zelsim numbers snapshots from 1
            self.assertRegex(repr(snap), r"^Snapshot\(mfr=[0-9a-f]{16}, gm=[0-9a-f]{16}\.\.\. 512 bytes\)$")
        self.assertEqual(sim.command("auto").split()[0], "0")
        with self.assertRaises(zelport.Error) as raised:
            board.snapshot()
        self.assertEqual(raised.exception.code, 8)

    def test_stream_stops_when_the_block_raises(self) -> None:
        with self.assertRaises(KeyError):
            with self.board.auto_transfer(100):
                raise KeyError("from the block")
        self.assertEqual(sim.command("auto").split()[0], "0")
        with self.board.auto_transfer(100):  # stopped as far as the library knows, too
            pass


if __name__ == "__main__":
    unittest.main()
