# SPDX-License-Identifier: MIT
"""The pytest plugin on a station, through pytest itself: boards side by side and their scope,
captures of failed tests however their boards were opened, JUnit XML in both families."""

from __future__ import annotations

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path
from typing import Dict, List, Tuple

import support
from test_pytest_plugin import QUICK, outcomes

from zelport.testing import VirtualBoard

CAPTURED = textwrap.dedent('''\
    import asyncio
    import subprocess
    import sys

    import pytest

    import zelport
    import zelport.aio
    from zelport.testing import VirtualBoard, open_traced, register_board


    def test_by_fixture(zel_board):
        assert zel_board.read_words(0x0100, 2) == [0x0100, 0x0103]


    def test_by_zelport_open(zel_sim):
        with zelport.open(zel_sim.location) as board:
            board.read_word(0x0100)
        assert False, "on purpose"


    def test_by_virtual_board_open(zel_sim):
        with zel_sim.open() as board:
            board.read_word(0x0100)
        assert False, "on purpose"


    def test_by_asyncio(zel_sim):
        async def body():
            async with zelport.aio.open(zel_sim.location) as board:
                await board.read_word(0x0100)
        asyncio.run(body())
        assert False, "on purpose"


    def test_on_a_board_of_its_own():
        with VirtualBoard() as sim, sim.open() as board:
            board.read_word(0x0100)
        assert False, "on purpose"


    def test_two_boards(zel_boards):
        for board in zel_boards:
            board.read_word(0x0100)
        assert False, "on purpose"


    @pytest.fixture(scope="session")
    def rack(tmp_path_factory):
        # A lab driver's board, opened before any test with a capture of its own.
        capture = str(tmp_path_factory.mktemp("rack") / "rack.pcapng")
        with VirtualBoard() as sim, open_traced(sim.location, capture) as board:
            yield board, capture


    @pytest.fixture
    def rack_board(rack):
        board, capture = rack
        register_board(board, capture)
        return board


    def test_on_a_registered_board(rack_board):
        rack_board.read_word(0x0100)
        assert False, "on purpose"


    @pytest.fixture(scope="session")
    def shared_sim():
        with VirtualBoard() as sim:
            yield sim


    @pytest.fixture(scope="session")
    def shared(shared_sim):
        # Opened in the first test that asks for it, while ZELPORT_TRACE names the run's capture.
        with shared_sim.open() as board:
            yield board


    @pytest.fixture
    def shared_board(shared):
        register_board(shared)                  # the capture it was opened with
        return shared


    def test_opens_the_shared_board(shared_board):
        shared_board.read_word(0x0100)


    def test_on_the_shared_board(shared_board):
        shared_board.read_word(0x0100)
        assert False, "on purpose"


    def test_by_a_program_it_starts(zel_sim):
        # The program inherits ZELPORT_TRACE and writes a capture of its own.
        program = "import sys, zelport; zelport.open(sys.argv[1]).read_word(0x0100)"
        subprocess.run([sys.executable, "-c", program, zel_sim.location], check=True)
        assert False, "on purpose"


    def test_passes_by_asyncio(zel_sim):
        async def body():
            async with zelport.aio.open(zel_sim.location) as board:
                await board.read_word(0x0100)
        asyncio.run(body())
    ''')

STATION = textwrap.dedent('''\
    import pytest

    import zelport

    SEEN = []


    @pytest.mark.zel_boards(3)
    def test_leaves_a_mess(zel_boards, zel_sims):
        SEEN.append([sim.location for sim in zel_sims])
        first, second, third = zel_boards
        for board in zel_boards:
            board.write_word(0x0200, 0xBEEF)
            board.set_protect(5, bytes(8))
        second.timeout_ms = 50
        second.start_auto_transfer(100)
        third.timeout_ms = 50
        zel_sims[2].refuse(times=5)
        first.timeout_ms = 50
        zel_sims[0].silence()
        with pytest.raises(zelport.TimeoutError):
            first.read_word(0x0100)                     # the first board is link-lost now


    @pytest.mark.zel_boards(3)
    def test_finds_them_as_new(zel_boards, zel_sims):
        SEEN.append([sim.location for sim in zel_sims])
        for board, sim in zip(zel_boards, zel_sims):
            assert board.read_word(0x0200) == 0x0200
            assert board.protect(5) == bytes([5]) * 8
            assert board.timeout_ms == 1000
            assert not sim.auto_transfer.running
            assert len(sim.requests()) == 2             # this test's own


    def test_one_board_is_the_first_of_the_station(zel_board, zel_boards):
        assert zel_board is zel_boards[0]
        assert len(zel_boards) == 2                     # --zel-boards


    def test_the_boards_were_shared_as_the_scope_says(request):
        shared = request.config.getini("zel_board_scope") != "function"
        assert (SEEN[0] == SEEN[1][:len(SEEN[0])]) == shared
    ''')

REAL = textwrap.dedent('''\
    import pytest


    @pytest.mark.zel_boards(2)
    def test_listed_boards_in_order(zel_boards):
        assert [board.board_id for board in zel_boards] == [2, 3]


    @pytest.mark.zel_boards(3)
    def test_more_boards_than_listed(zel_boards):
        pass


    def test_scripting(zel_sims):
        pass
    ''')


def packets(capture: Path) -> List[int]:
    """The timestamps of the packets (enhanced packet blocks) of a little-endian pcapng file."""
    data, stamps, offset = capture.read_bytes(), [], 0
    while offset + 8 <= len(data):
        kind, length = struct.unpack_from("<II", data, offset)
        if kind == 6:
            high, low = struct.unpack_from("<II", data, offset + 12)
            stamps.append(high << 32 | low)
        offset += max(length, 12)
    return stamps


class Suite(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = Path(tempfile.mkdtemp(prefix="zelport-station-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def pytest(self, suite: str, *options: str) -> Tuple[subprocess.CompletedProcess, Dict[str, Tuple[str, str, Dict[str, str]]]]:
        (self.folder / "test_suite.py").write_text(suite)
        junit = self.folder / "junit.xml"
        command: List[str] = [sys.executable, "-m", "pytest", "-p", "zelport.pytest_plugin", "-p", "no:cacheprovider",
                              f"--junitxml={junit}", "-rA", *options, "test_suite.py"]
        environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR), **QUICK)
        done = subprocess.run(command, cwd=self.folder, env=environment, capture_output=True, text=True, timeout=300)
        return done, outcomes(junit) if junit.exists() else {}


class Captures(Suite):
    def test_every_board_a_failed_test_used_is_captured_and_named_in_both_junit_families(self) -> None:
        for family in ("xunit1", "xunit2"):
            with self.subTest(family=family):
                traces = self.folder / family
                done, found = self.pytest(CAPTURED, f"--zel-trace={traces}", "-o", f"junit_family={family}")
                said = done.stdout + done.stderr
                self.assertNotIn("warning", said.lower(), said)
                passing = ("test_passes_by_asyncio", "test_opens_the_shared_board")
                self.assertEqual([found[name][0] for name in passing], ["passed"] * 2, said)
                seen: List[int] = []
                for name, (state, _, properties) in found.items():
                    if name in passing:
                        continue
                    self.assertEqual(state, "failed", name)
                    capture = Path(properties.get("zel_trace", ""))
                    self.assertTrue(capture.is_file(), f"{name}: {properties}")
                    self.assertIn(str(capture), said)
                    stamps = packets(capture)
                    self.assertGreaterEqual(len(stamps), 2, f"{name}: a request and its answer")
                    self.assertFalse(set(stamps) & set(seen), f"{name}: only the test's own traffic")
                    seen += stamps
                kept = sorted(path.name for path in traces.iterdir())
                self.assertFalse([name for name in kept if "passes" in name], kept)
                self.assertEqual(len(kept), 8, kept)  # the rack's capture is its driver's
                # A word list compared in a board test shows in hex.
                self.assertIn("at index 1: 0x0102 != 0x0103", said)


class Station(Suite):
    def test_boards_side_by_side_shared_by_scope_and_put_back_between_tests(self) -> None:
        # (function scope, the default, is the other suites')
        traces = self.folder / "traces"
        done, found = self.pytest(STATION, "-o", "zel_board_scope=module", "--zel-boards=2", f"--zel-trace={traces}")
        states = {name: state for name, (state, _, _) in found.items()}
        self.assertEqual(set(states.values()), {"passed"}, done.stdout + done.stderr)
        self.assertEqual(list(traces.iterdir()), [], "passed tests leave no capture")
        self.assertEqual(found["test_finds_them_as_new"][2].get("zel_board_ids"), "1,1,1")

    def test_real_boards_from_a_list(self) -> None:
        with VirtualBoard(board_id=2) as first, VirtualBoard(board_id=3) as second:
            done, found = self.pytest(REAL, f"--zel-board-list={first.location},{second.location}")
        states = {name: (state, message) for name, (state, message, _) in found.items()}
        self.assertEqual(states["test_listed_boards_in_order"][0], "passed", done.stdout + done.stderr)
        self.assertEqual(states["test_more_boards_than_listed"][0], "skipped")
        self.assertIn("needs 3 boards and the run has 2", states["test_more_boards_than_listed"][1])
        self.assertIn("zel_sim needs the virtual board", states["test_scripting"][1])

    def test_options_that_do_not_fit_are_refused(self) -> None:
        cases = [
            (["--zel-board-list=0,1", "--zel-location=/dev/null"], "--zel-location and --zel-board-list"),
            (["-o", "zel_board_scope=class"], "zel_board_scope is 'class'"),
        ]
        for options, said in cases:
            with self.subTest(options=options):
                done, _ = self.pytest(REAL, *options)
                self.assertEqual(done.returncode, 4, done.stdout + done.stderr)  # pytest's usage error
                self.assertIn(said, done.stderr)


if __name__ == "__main__":
    unittest.main()
