# SPDX-License-Identifier: MIT
"""zelport.testing.replay over the checked-in recording of a session with faults."""

from __future__ import annotations

import os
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

    def test_a_run_that_leaves_the_capture_fails_with_where(self) -> None:
        with self.assertRaises(zelport.testing.ReplayDiverged) as raised:
            with zelport.testing.replay(FIELD, strict=True):
                with zelport.open() as board:
                    with self.assertRaises(zelport.Error):
                        board.read_word(0x0500)
        self.assertIn("diverged at request 1", str(raised.exception))

    def test_a_capture_that_is_not_one_is_refused(self) -> None:
        with self.assertRaises(ValueError) as raised:
            with zelport.testing.replay(__file__):
                pass
        self.assertIn("not a pcapng file", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
