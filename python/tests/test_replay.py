# SPDX-License-Identifier: MIT
"""zelport.testing.replay over the checked-in recording of a session with faults."""

from __future__ import annotations

import contextlib
import os
import time
import unittest

from support import SOURCE_DIR, ZELSIM

import zelport
import zelport.testing

os.environ.setdefault("ZELSIM", ZELSIM)  # where zelport.testing looks for it
FIELD = SOURCE_DIR / "tests" / "replay" / "fixtures" / "field.pcapng"


class ReplayTest(unittest.TestCase):
    def test_the_recorded_answers_come_back_and_the_environment_is_restored(self) -> None:
        before = os.environ.get("ZELPORT_DEVICES")
        with zelport.testing.replay(FIELD) as location:
            self.assertEqual(os.environ["ZELPORT_DEVICES"], location)
            with zelport.open() as board:
                self.assertEqual(board.read_word(0x0010), 0x0010)
                board.write_word(0x0020, 0x1234)
                self.assertEqual(board.read_word(0x0020), 0x1234)
                # The recording's second read of 0x0030 was answered with another sequence number.
                with self.assertRaises(zelport.Error):
                    board.read_word(0x0030)
        self.assertEqual(os.environ.get("ZELPORT_DEVICES"), before)

    def test_the_call_that_leaves_the_capture_raises_where_at_once_and_so_does_the_end(self) -> None:
        # Strict or not: this capture's memory image cannot answer a read of 0x0500 either.
        for strict in (True, False):
            with self.subTest(strict=strict):
                with self.assertRaises(zelport.testing.ReplayDiverged) as at_the_end:
                    with zelport.testing.replay(FIELD, strict=strict), zelport.open() as board:
                        started = time.monotonic()
                        with self.assertRaises(zelport.testing.ReplayDiverged) as raised:
                            board.read_word(0x0500)
                        spent = time.monotonic() - started
                # Not a timeout: the call fails on the divergence, well before the board's
                # timeout and its recovery (2 s) would have ended it. The bound is generous.
                self.assertLess(spent, 1.9)
                self.assertIsInstance(raised.exception.__cause__, zelport.Error)
                text = str(raised.exception)
                self.assertIn("the run left the capture: diverged at request 1", text)
                self.assertIn("nearest recorded requests", text)
                # The block caught the call's failure; its end says it again, with zelsim's count.
                self.assertRegex(str(at_the_end.exception),
                                 r"^the run left the capture: \d+ requests, \d+ matched .*diverged at request 1")

    def test_without_check_the_calls_fail_as_the_board_does(self) -> None:
        with zelport.testing.replay(FIELD, strict=True, check=False), zelport.open() as board:
            with self.assertRaises(zelport.Error) as raised:
                board.read_word(0x0500)
            self.assertNotIsInstance(raised.exception, AssertionError)

    def test_a_capture_that_is_not_one_is_refused(self) -> None:
        with self.assertRaises(ValueError) as raised:
            with zelport.testing.replay(__file__):
                pass
        self.assertIn("not a pcapng file", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
