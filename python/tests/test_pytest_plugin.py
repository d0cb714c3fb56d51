# SPDX-License-Identifier: MIT
"""The pytest plugin, through pytest itself: a small suite run in a child process."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Dict, List, Tuple

import support

from zelport.testing import VirtualBoard

# The plugin is named with -p; pytest loading every other plugin installed costs seconds a run.
QUICK = {"PYTEST_DISABLE_PLUGIN_AUTOLOAD": "1"}

FIELD = support.SOURCE_DIR / "tests" / "replay" / "fixtures" / "field.pcapng"

SUITE = textwrap.dedent('''\
    import contextlib

    import pytest


    def test_script_and_read(zel_board, zel_sim):
        zel_sim.set_word(0x0100, 0xBEEF)
        assert zel_board.read_word(0x0100) == 0xBEEF


    def test_a_fresh_board_that_saw_only_this_test(zel_board, zel_sim):
        assert zel_board.read_word(0x0100) == 0x0100
        assert len(zel_sim.requests()) == 1


    def test_board_alone(zel_board):
        assert zel_board.read_word(0x0102) == 0x0102


    def test_fails_on_purpose(zel_board):
        zel_board.read_word(0x0200)
        assert False, "on purpose"


    @pytest.mark.zel_replay("field.pcapng")
    def test_replay_followed(zel_board):
        assert zel_board.read_word(0x0010) == 0x0010


    @pytest.mark.zel_replay("field.pcapng", strict=True)
    def test_replay_left(zel_board):
        zel_board.read_word(0x0500)


    @pytest.mark.zel_replay("field.pcapng", strict=True)
    def test_replay_left_and_caught(zel_board):
        with contextlib.suppress(Exception):
            zel_board.read_word(0x0500)
    ''')


def outcomes(junit: Path) -> Dict[str, Tuple[str, str, Dict[str, str]]]:
    """name: (passed | failed | skipped, the message, the properties) from JUnit XML."""
    found = {}
    for case in ElementTree.parse(junit).iter("testcase"):
        state, message = "passed", ""
        for kind in ("failure", "error", "skipped"):
            element = case.find(kind)
            if element is not None:
                state = "failed" if kind in ("failure", "error") else "skipped"
                message = (element.get("message") or "") + "\n" + (element.text or "")
        properties = {p.get("name", ""): p.get("value", "") for p in case.iter("property")}
        found[case.get("name", "")] = (state, message, properties)
    return found


class Plugin(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = Path(tempfile.mkdtemp(prefix="zelport-pytest-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        (self.folder / "test_suite.py").write_text(SUITE)
        shutil.copy(FIELD, self.folder / "field.pcapng")

    def pytest(self, *options: str) -> Tuple[subprocess.CompletedProcess, Dict[str, Tuple[str, str, Dict[str, str]]]]:
        junit = self.folder / "junit.xml"
        command: List[str] = [sys.executable, "-m", "pytest", "-p", "zelport.pytest_plugin", "-p", "no:cacheprovider",
                              "-o", "junit_family=xunit1", f"--junitxml={junit}", "-rA", *options, "test_suite.py"]
        environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR), **QUICK)
        done = subprocess.run(command, cwd=self.folder, env=environment, capture_output=True, text=True, timeout=300)
        return done, outcomes(junit)

    def test_a_virtual_board_per_test_replay_markers_and_captures_of_failures(self) -> None:
        traces = self.folder / "traces"
        done, found = self.pytest(f"--zel-trace={traces}")
        states = {name: state for name, (state, _, _) in found.items()}
        self.assertEqual(states, {
            "test_script_and_read": "passed",
            "test_a_fresh_board_that_saw_only_this_test": "passed",
            "test_board_alone": "passed",
            "test_fails_on_purpose": "failed",
            "test_replay_followed": "passed",
            "test_replay_left": "failed",
            "test_replay_left_and_caught": "failed",
        }, done.stdout + done.stderr)
        for name in ("test_replay_left", "test_replay_left_and_caught"):
            self.assertIn("ReplayDiverged", found[name][1])
            self.assertIn("diverged at request 1", found[name][1])

        # The board and firmware each test ran on are in its properties.
        self.assertEqual(found["test_board_alone"][2].get("zel_board_id"), "1")
        self.assertEqual(found["test_board_alone"][2].get("zel_firmware_version"), "0x123")

        # Failed tests keep their wire traffic, named in the report; passed tests keep none.
        kept = sorted(path.name for path in traces.iterdir())
        self.assertFalse([name for name in kept if "script_and_read" in name or "board_alone" in name], kept)
        self.assertIn("test_suite.py_test_fails_on_purpose.pcapng", kept)
        capture = traces / "test_suite.py_test_fails_on_purpose.pcapng"
        self.assertEqual(capture.read_bytes()[:4], bytes.fromhex("0a0d0d0a"), "a pcapng file")
        self.assertIn("zelport wire capture", done.stdout)
        self.assertIn(str(capture), done.stdout)

    def test_a_real_board_from_the_command_line_skips_the_virtual_board_controls(self) -> None:
        with VirtualBoard() as board:  # stands in for hardware: the plugin sees only a location
            done, found = self.pytest(f"--zel-location={board.location}", "-k", "script_and_read or board_alone")
        states = {name: state for name, (state, _, _) in found.items()}
        self.assertEqual(states, {"test_script_and_read": "skipped", "test_board_alone": "passed"},
                         done.stdout + done.stderr)
        self.assertIn("zel_sim needs the virtual board, and this run uses a real board", found["test_script_and_read"][1])

    def test_options_that_contradict_each_other_are_refused(self) -> None:
        command = [sys.executable, "-m", "pytest", "-p", "zelport.pytest_plugin", "--zel-board=0",
                   "--zel-location=/dev/null", "test_suite.py"]
        environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR), **QUICK)
        done = subprocess.run(command, cwd=self.folder, env=environment, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 4, done.stdout + done.stderr)  # pytest's usage error
        self.assertIn("--zel-board and --zel-location", done.stderr)


class WithoutPytest(unittest.TestCase):
    def test_the_package_imports_without_pytest(self) -> None:
        script = ("import sys; sys.modules['pytest'] = None\n"
                  "import zelport, zelport.testing, zelport.aio\n"
                  "print('pytest' in sys.modules and sys.modules['pytest'] is not None)")
        environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR))
        done = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "False"), done.stderr)


if __name__ == "__main__":
    unittest.main()
