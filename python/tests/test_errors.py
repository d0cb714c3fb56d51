# SPDX-License-Identifier: MIT
"""Each error class as the real library raises it, provoked on a zelsim board."""

from __future__ import annotations

import builtins
import contextlib
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

import support
import zelport
from zelport.errors import CODES
from zelport.testing import ControlError, VirtualBoard


def setUpModule() -> None:
    global sim
    sim = support.VirtualBoard()
    support.list_boards(sim)


def tearDownModule() -> None:
    sim.close()


class Errors(unittest.TestCase):
    def setUp(self) -> None:
        sim.command("clear-script")

    def assertError(self, raised: zelport.Error, code: int, name: str, function: str) -> None:
        self.assertEqual((raised.code, raised.name, raised.function), (code, name, function))
        self.assertIn(name, str(raised))

    def test_names_match_the_header(self) -> None:
        header = (support.SOURCE_DIR / "include" / "zelport.h").read_text()
        defined = {int(code): name for name, code in re.findall(r"#define (ZEL_\w+)\s+(\d+)u", header)}
        self.assertEqual({code: name for code, (name, _) in CODES.items()}, defined)
        # The table is made from the header's own; it must be made again when the header changes.
        generator = support.SOURCE_DIR / "scripts" / "python-codes.py"
        made = subprocess.run([sys.executable, str(generator), "--check"], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        # The README's table documents the same codes.
        readme = (support.SOURCE_DIR / "README.md").read_text()
        documented = {int(code): name for code, name in re.findall(r"^\| (\d+) \| `(ZEL_\w+)` \|", readme, re.M)}
        self.assertEqual(documented, defined)

    def test_no_board_and_board_busy(self) -> None:
        with self.assertRaises(zelport.NoBoardError) as raised:
            zelport.open(1)
        self.assertError(raised.exception, 1, "ZEL_ERR_NO_BOARD", "ZelOpenHandle")
        with zelport.open(0):
            with self.assertRaises(zelport.BoardBusyError) as raised:
                zelport.open(0)
        self.assertError(raised.exception, 2, "ZEL_ERR_OPEN_FAILED", "ZelOpenHandle")
        self.assertIn("in use by another program", str(raised.exception))

    def test_a_port_that_will_not_open_gives_the_systems_reason_not_busy(self) -> None:
        # A listening-less port: bound, so no other program takes it meanwhile, but not listening.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        cases = (
            ("/dev/zelport-gone", "No such file or directory"),
            (f"socket://127.0.0.1:{closed.getsockname()[1]}", "refused the connection"),
        )
        try:
            for location, reason in cases:
                with self.subTest(location=location):
                    os.environ["ZELPORT_DEVICES"] = location
                    with self.assertRaises(zelport.OpenFailedError) as raised:
                        zelport.open(0)
                    self.assertNotIsInstance(raised.exception, zelport.BoardBusyError)
                    self.assertError(raised.exception, 2, "ZEL_ERR_OPEN_FAILED", "ZelOpenHandle")
                    self.assertIn(reason, str(raised.exception))
                    self.assertNotIn("busy", str(raised.exception))
        finally:
            closed.close()
            support.list_boards(sim)

    def test_timeout_then_link_lost(self) -> None:
        # A late answer lets the recovery through (9); without one the recovery fails too (10).
        for late_answer, code, name in (("1:010000", 9, "ZEL_ERR_TIMEOUT"), (None, 10, "ZEL_ERR_TIMEOUT_FATAL")):
            with self.subTest(code=code), zelport.open() as board:
                board.timeout_ms = 200
                sim.go_silent_once(late_answer)
                with self.assertRaises(builtins.TimeoutError) as raised:
                    board.read_word(0x0100)
                self.assertIsInstance(raised.exception, zelport.TimeoutError)
                self.assertError(raised.exception, code, name, "ZelReadWord")
                self.assertEqual(board.timeout_ms, 1000)  # the library put its default back
                with self.assertRaises(zelport.LinkLostError) as raised:
                    board.write_bytes(0x0000, bytes(2))
                self.assertError(raised.exception, 11, "ZEL_ERR_LINK_LOST", "ZelWriteData")
            self.assertTrue(board.closed)

    def test_other_codes_raise_the_base_class(self) -> None:
        with zelport.open() as board:
            sim.command("fault result-code code=0")
            with self.assertRaises(zelport.Error) as raised:
                board.protect(3)
            self.assertIs(type(raised.exception), zelport.Error)
            self.assertError(raised.exception, 6, "ZEL_ERR_COMM", "ZelReadProtect")
            with self.assertRaises(zelport.Error) as raised:
                board.snapshot()
            self.assertError(raised.exception, 8, "ZEL_ERR_AUTO_STOPPED", "ZelReadGM")

    def test_close_after_the_stop_gets_no_answer(self) -> None:
        # Closing stops auto transfer first; that stop goes unanswered, the recovery stops the
        # stream, and the board still closes.
        board = zelport.open()
        board.start_auto_transfer(800)
        board.timeout_ms = 200  # only for the stop that goes unanswered
        sim.go_silent_once(late_answer="192:01")  # STOP_AUTO
        board.close()
        self.assertTrue(board.closed)
        self.assertEqual(sim.command("auto").split()[0], "0")
        zelport.open().close()


class Messages(unittest.TestCase):
    """Each message says what happened, where the package can tell."""

    def test_answers_the_library_could_not_read_are_not_called_silence(self) -> None:
        unreadable = (("malformed", lambda sim: sim.malformed()), ("bad end", lambda sim: sim.bad_end()),
                      ("noise with STX", lambda sim: sim.noise(b"\x02\x01\x00")))
        with VirtualBoard() as sim:
            for name, script in unreadable:
                with self.subTest(name), sim.open() as board:
                    board.timeout_ms = 50
                    script(sim)
                    with self.assertRaises(zelport.TimeoutError) as raised:
                        board.read_word(0x0100)
                    said = str(raised.exception)
                    self.assertIn("or what it sent was not a well-formed answer", said)
                    self.assertNotIn("none to the recovery", said)

    def test_the_fifth_open_says_four_are_open(self) -> None:
        with contextlib.ExitStack() as stack:
            sims = [stack.enter_context(VirtualBoard()) for _ in range(5)]
            for sim in sims[:4]:
                stack.enter_context(sim.open())
            with self.assertRaises(zelport.OpenFailedError) as raised:
                sims[4].open()
        self.assertIn("four boards are open in this process, the most the library serves", str(raised.exception))

    def test_the_virtual_boards_own_messages(self) -> None:
        missing = os.path.join(tempfile.gettempdir(), "zelport-no-such-zelsim")
        saved = os.environ["ZELSIM"] if "ZELSIM" in os.environ else None
        os.environ["ZELSIM"] = missing
        try:
            with self.assertRaises(FileNotFoundError) as raised:
                VirtualBoard()
        finally:
            if saved is None:
                del os.environ["ZELSIM"]
            else:
                os.environ["ZELSIM"] = saved
        self.assertIn(f"ZELSIM={missing} names no file", str(raised.exception))

        with VirtualBoard() as sim, sim.open() as board:
            sim.clear_requests()
            board.read_word(0x0100)
            with self.assertRaises(ControlError) as waited:
                sim.wait_requests(3, timeout=0.1)
            self.assertEqual(str(waited.exception), "timeout: 1 of the 3 requests waited for came within 0.1 s")
            with board.auto_transfer(20):
                pass
            self.assertEqual(sim.auto_transfer, (False, 20), "the interval it was last started with")


if __name__ == "__main__":
    unittest.main()
