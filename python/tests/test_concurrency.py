# SPDX-License-Identifier: MIT
"""Boards on different threads: with the library's per-thread error codes, one board waiting
for a timeout holds up no other; with one code for the process, calls take turns."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import unittest

import support  # noqa: F401 - the built library and zelsim

import zelport
from zelport import _library
from zelport.testing import VirtualBoard

HEADER = support.SOURCE_DIR / "include" / "zelport.h"
# The library of this source tree offers per-thread codes when its header documents the mode.
OFFERS_THREAD_MODE = "ZELPORT_ERRORS" in HEADER.read_text()


def mode_in_a_fresh_process(value: "str | None") -> str:
    environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR))
    environment.pop("ZELPORT_ERRORS", None)
    if value is not None:
        environment["ZELPORT_ERRORS"] = value
    script = "import os, zelport; print(zelport.error_mode(), os.environ.get('ZELPORT_ERRORS'))"
    done = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


class ErrorMode(unittest.TestCase):
    def test_the_package_asks_for_per_thread_codes_unless_the_user_chose(self) -> None:
        thread_mode = "thread" if OFFERS_THREAD_MODE else "process"
        cases = [(None, f"{thread_mode} thread"), ("process", "process process"), ("thread", f"{thread_mode} thread")]
        for value, expected in cases:
            with self.subTest(ZELPORT_ERRORS=value):
                self.assertEqual(mode_in_a_fresh_process(value), expected)


@unittest.skipUnless(_library.codes_per_thread,
                     "this library keeps one error code for the process (no ZELPORT_ERRORS=thread)")
class BoardsOnTwoThreads(unittest.TestCase):
    def test_a_board_that_times_out_holds_up_no_other(self) -> None:
        with VirtualBoard() as silent_sim, VirtualBoard() as healthy_sim, \
                silent_sim.open() as silent, healthy_sim.open() as healthy:
            silent.timeout_ms = 60000  # the wait outlasts the test; the unplug ends it
            silent_sim.clear_requests()
            silent_sim.silence()
            waiting_done = threading.Event()
            outcome: list = []

            def wait_on_the_silent_board() -> None:
                try:
                    silent.read_word(0x0100)
                except zelport.Error as error:
                    outcome.append(error)
                finally:
                    waiting_done.set()

            waiting = threading.Thread(target=wait_on_the_silent_board)
            waiting.start()
            try:
                silent_sim.wait_requests(1)  # the silent board has the request: its call waits
                for address in range(0x0200, 0x0220, 2):
                    self.assertEqual(healthy.read_word(address), address)
                self.assertFalse(waiting_done.is_set(), "the silent board's call is still waiting")
            finally:
                silent_sim.unplug()
                waiting.join(timeout=60)
            self.assertTrue(waiting_done.is_set())
            self.assertEqual(len(outcome), 1)
            self.assertIsInstance(outcome[0], zelport.Error)


if __name__ == "__main__":
    unittest.main()
