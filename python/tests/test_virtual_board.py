# SPDX-License-Identifier: MIT
"""zelport.testing.VirtualBoard: each control once, seen through the library."""

from __future__ import annotations

import os
import unittest

import support  # noqa: F401 - the built library and zelsim

import zelport
from zelport.testing import ControlError, Request, VirtualBoard

READ_WORD = 0x01  # the command code of a word read, as zelsim lists it


class Faults(unittest.TestCase):
    # (what the test scripts, what the read of 0x0100 raises then)
    CASES = [
        ("silence", lambda sim: sim.silence(), zelport.TimeoutError),
        ("wrong sequence", lambda sim: sim.wrong_sequence(), zelport.Error),
        ("refusal", lambda sim: sim.refuse(), zelport.Error),
        ("malformed", lambda sim: sim.malformed(), zelport.Error),
        ("bad end", lambda sim: sim.bad_end(), zelport.Error),
        ("generic fault", lambda sim: sim.fault("other-command", command=0x7F), zelport.Error),
    ]

    def test_each_fault_fails_the_next_read_and_only_it(self) -> None:
        with VirtualBoard() as sim:
            for name, script, raised in self.CASES:
                with self.subTest(fault=name), sim.open() as board:
                    board.timeout_ms = 300
                    script(sim)
                    with self.assertRaises(raised):
                        board.read_word(0x0100)

    def test_faults_that_still_answer(self) -> None:
        with VirtualBoard() as sim, sim.open() as board:
            sim.delay(50)
            self.assertEqual(board.read_word(0x0100), 0x0100)
            sim.noise(b"\x00\x55\xaa")
            self.assertEqual(board.read_word(0x0102), 0x0102)
            sim.noise()
            self.assertEqual(board.read_word(0x0104), 0x0104)

    def test_repeated_faults_and_clearing_them(self) -> None:
        with VirtualBoard() as sim, sim.open() as board:
            sim.refuse(times=2)
            for _ in range(2):
                with self.assertRaises(zelport.Error):
                    board.read_word(0x0100)
            self.assertEqual(board.read_word(0x0100), 0x0100)
            sim.refuse(times=3)
            sim.clear_faults()
            self.assertEqual(board.read_word(0x0100), 0x0100)


class Controls(unittest.TestCase):
    def test_memory_and_protect_table_both_ways(self) -> None:
        with VirtualBoard(firmware_version=0x150, board_id=2) as sim, sim.open() as board:
            self.assertEqual((board.firmware_version, board.board_id), (0x150, 2))
            sim.set_word(0x0100, 0xBEEF)
            self.assertEqual(board.read_word(0x0100), 0xBEEF)
            board.write_word(0x0102, 0x1234)
            self.assertEqual(sim.word(0x0102), 0x1234)
            sim.set_protect(5, bytes.fromhex("0011223344556677"))
            self.assertEqual(board.protect(5), bytes.fromhex("0011223344556677"))
            board.set_protect(6, bytes(8))
            self.assertEqual(sim.protect(6), bytes(8))

    def test_requests_and_a_bounded_wait_for_them(self) -> None:
        with VirtualBoard() as sim, sim.open() as board:
            sim.clear_requests()
            board.read_word(0x0100)
            board.read_word(0x0102)
            got = sim.wait_requests(2)
            self.assertEqual(len(got), 2)
            self.assertTrue(all(isinstance(request, Request) for request in got))
            self.assertEqual([request.command for request in got], [READ_WORD, READ_WORD])
            self.assertEqual(got[1].sequence, got[0].sequence + 1)
            self.assertEqual(sim.requests(), got)
            with self.assertRaises(ControlError) as raised:
                sim.wait_requests(3, timeout=0.1)
            self.assertIn("timeout", str(raised.exception))

    def test_snapshots_auto_transfer_and_resets(self) -> None:
        with VirtualBoard() as sim, sim.open() as board:
            self.assertEqual(sim.auto_transfer.running, False)
            with board.auto_transfer(800):
                self.assertEqual(tuple(sim.auto_transfer), (True, 800))
                sim.push_snapshot()
                self.assertIsNotNone(support.eventually(board.snapshot, "snapshot"))
            self.assertFalse(sim.auto_transfer.running)
            before = sim.reset_count
            board.reset()
            self.assertEqual(sim.reset_count, before + 1)

    def test_unplug_and_replug_behind_the_same_location(self) -> None:
        with VirtualBoard() as sim:
            location = sim.location
            with sim.open() as board:
                sim.unplug()
                if not sim.tcp:
                    # Nothing stands at the location while unplugged: no other process's line.
                    self.assertFalse(os.path.lexists(location))
                with self.assertRaises(zelport.Error):
                    board.read_word(0x0100)
            with self.assertRaises(zelport.OpenFailedError):
                sim.open()
            sim.unplug()  # an unplugged board stays unplugged
            self.assertEqual(sim.replug(), location)
            with sim.open() as board:
                self.assertEqual(board.read_word(0x0100), 0x0100)

    def test_a_hang_up_then_a_replug(self) -> None:
        with VirtualBoard() as sim:
            with sim.open() as board:
                sim.hang_up()
                with self.assertRaises(zelport.Error):
                    board.read_word(0x0100)
            sim.replug()
            with sim.open() as board:
                self.assertEqual(board.read_word(0x0100), 0x0100)

    def test_both_faces(self) -> None:
        for tcp in (False, True):
            with self.subTest(tcp=tcp), VirtualBoard(tcp=tcp) as sim, sim.open() as board:
                self.assertEqual(sim.location.startswith("socket://"), tcp)
                self.assertEqual(board.location, sim.location)
                self.assertEqual(board.read_word(0x0100), 0x0100)

    def test_control_errors_carry_zelsim_text(self) -> None:
        with VirtualBoard() as sim:
            cases = [
                (lambda: sim.fault("sideways"), "unknown fault 'sideways'"),
                (lambda: sim.protect(64), "protect I (0 to 63)"),
                (lambda: sim.command("dance"), "unknown command 'dance'"),
            ]
            for act, text in cases:
                with self.subTest(text=text):
                    with self.assertRaises(ControlError) as raised:
                        act()
                    self.assertIn(text, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
