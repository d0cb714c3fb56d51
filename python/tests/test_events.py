# SPDX-License-Identifier: MIT
"""zelport.events() against the built events library and zelsim boards listed in ZELPORT_DEVICES:
the board present at open, its unplug and its replug, blocking and from asyncio; closing a
monitor that another thread or task waits on; finding the library; the station fixture through
pytest itself."""

from __future__ import annotations

import asyncio
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
from pathlib import Path
from typing import List, Optional

import support

os.environ.setdefault("ZELPORT_EVENTS_LIBRARY", str(support.BUILD_DIR / "events" / "libzelport-events.so.1"))
os.environ.setdefault("ZELSIM", support.ZELSIM)

import zelport  # noqa: E402 - after the environment above
from zelport import EventKind  # noqa: E402
from zelport.testing import Arrivals, VirtualBoard  # noqa: E402

# Only a hang trips these: every event the tests wait for is already on its way.
WAIT = 30.0


class ListedBoard(unittest.TestCase):
    def setUp(self) -> None:
        self.sim = VirtualBoard()
        self.addCleanup(self.sim.close)
        saved = os.environ.get("ZELPORT_DEVICES")
        self.addCleanup(os.environ.__setitem__, "ZELPORT_DEVICES", saved or "")
        os.environ["ZELPORT_DEVICES"] = self.sim.location

    def assert_event(self, event: Optional[zelport.Event], kind: EventKind) -> zelport.Event:
        self.assertIsNotNone(event, f"no {kind} event")
        assert event is not None
        self.assertEqual((event.kind, event.location), (kind, self.sim.location))
        return event


class Blocking(ListedBoard):
    def test_the_board_present_at_open_then_its_unplug_and_replug(self) -> None:
        before = time.monotonic()
        with zelport.events() as monitor:
            events = iter(monitor)
            present = self.assert_event(next(events), EventKind.ARRIVED)
            # A listed path has no USB identity; the stamp is on time.monotonic()'s clock.
            self.assertEqual((present.vendor_id, present.product_id, present.serial_number,
                              present.interface_number, present.detail), (None, None, None, None, ""))
            self.assertTrue(present.kind == "arrived")
            self.assertTrue(before <= present.time <= time.monotonic(), (before, present.time))
            self.assertIsNone(monitor.next(timeout=0))

            self.sim.unplug()
            left = self.assert_event(monitor.next(timeout=WAIT), EventKind.LEFT)
            self.sim.replug()
            back = self.assert_event(next(events), EventKind.ARRIVED)
            self.assertLess(present.time, left.time)
            self.assertLessEqual(left.time, back.time)
            # An arrival's location is what zelport.open takes.
            with zelport.open(back.location) as board:
                self.assertEqual(board.read_word(0x0100), 0x0100)
        self.assertTrue(monitor.closed)

    def test_close_from_another_thread_ends_the_iteration_that_waits(self) -> None:
        monitor = zelport.events()
        seen: List[zelport.Event] = []
        waiting = threading.Thread(target=lambda: seen.extend(monitor), daemon=True)
        waiting.start()
        # The thread takes the board's arrival, then waits on the empty queue.
        support.eventually(lambda: seen or None, "arrival taken by the waiting thread")
        monitor.close()
        waiting.join(WAIT)
        self.assertFalse(waiting.is_alive(), "the iteration still waits after close")
        self.assertEqual([event.kind for event in seen], [EventKind.ARRIVED])
        monitor.close()  # again: nothing
        self.assertIsNone(monitor.next(timeout=WAIT))
        self.assertRaises(ValueError, monitor.fileno)


class Async(ListedBoard):
    def test_the_board_present_at_open_then_its_unplug_and_replug(self) -> None:
        async def watch() -> None:
            threads = threading.active_count()
            async with zelport.events() as monitor:
                self.assert_event(await monitor.__anext__(), EventKind.ARRIVED)
                # A wait that times out leaves the monitor as it was.
                self.assertIsNone(await monitor.next_async(timeout=0.05))
                self.sim.unplug()
                self.assert_event(await monitor.next_async(timeout=WAIT), EventKind.LEFT)
                self.sim.replug()
                async for event in monitor:
                    self.assert_event(event, EventKind.ARRIVED)
                    break
                # The loop watched the descriptor itself: no thread was started to wait.
                self.assertEqual(threading.active_count(), threads)

        asyncio.run(asyncio.wait_for(watch(), WAIT))

    def test_close_ends_the_iteration_a_task_waits_in(self) -> None:
        async def watch() -> List[zelport.Event]:
            monitor = zelport.events()
            seen: List[zelport.Event] = []

            async def iterate() -> None:
                async for event in monitor:
                    seen.append(event)

            task = asyncio.ensure_future(iterate())
            while not seen:
                await asyncio.sleep(0.01)
            with self.assertRaisesRegex(RuntimeError, "already waiting"):
                await monitor.next_async()
            monitor.close()
            await task
            return seen

        seen = asyncio.run(asyncio.wait_for(watch(), WAIT))
        self.assertEqual([event.kind for event in seen], [EventKind.ARRIVED])


class Loading(unittest.TestCase):
    def load(self, **variables: str) -> subprocess.CompletedProcess:
        environment = {**os.environ, **variables}
        environment.pop("ZELPORT_EVENTS_LIBRARY", None)
        environment.update(variables)
        script = "import zelport._events_library as e; print(e.library()._name)"
        return subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                              timeout=60, cwd=str(support.PYTHON_DIR))

    def test_beside_the_zelport_library_in_use_else_a_clear_error(self) -> None:
        built = Path(os.environ["ZELPORT_EVENTS_LIBRARY"])
        folder = Path(tempfile.mkdtemp(prefix="zelport-events-loading-"))
        self.addCleanup(shutil.rmtree, folder)
        (folder / "libzelport.so.1").symlink_to(os.environ["ZELPORT_LIBRARY"])
        (folder / "libzelport-events.so.1").symlink_to(built)

        found = self.load(ZELPORT_LIBRARY=str(folder / "libzelport.so.1"))
        self.assertEqual(found.stdout.strip(), str(folder / "libzelport-events.so.1"), found.stderr)

        (folder / "libzelport-events.so.1").unlink()
        missing = self.load(ZELPORT_LIBRARY=str(folder / "libzelport.so.1"))
        self.assertNotEqual(missing.returncode, 0)
        self.assertIn("ImportError: the zelport events library was not found; tried: beside the zelport library: "
                      f"{folder / 'libzelport-events.so.1'} (no such file)", missing.stderr)
        self.assertIn("the system loader: libzelport-events.so.1", missing.stderr)
        self.assertIn("set ZELPORT_EVENTS_LIBRARY", missing.stderr)

        named = self.load(ZELPORT_EVENTS_LIBRARY=str(folder / "nothing.so"))
        self.assertIn(f"tried: ZELPORT_EVENTS_LIBRARY={folder / 'nothing.so'} (no such file).", named.stderr)

    def test_the_package_imports_without_the_events_library(self) -> None:
        done = subprocess.run([sys.executable, "-c", "import zelport, zelport.testing; print(zelport.version())"],
                              env={**os.environ, "ZELPORT_EVENTS_LIBRARY": "/nonexistent/libzelport-events.so.1"},
                              capture_output=True, text=True, timeout=60, cwd=str(support.PYTHON_DIR))
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "1.0.0"), done.stderr)


class StationArrivals(unittest.TestCase):
    def test_a_board_whose_port_will_not_open_is_news_at_once(self) -> None:
        folder = Path(tempfile.mkdtemp(prefix="zelport-events-unopenable-"))
        self.addCleanup(shutil.rmtree, folder)
        saved = os.environ.get("ZELPORT_DEVICES")
        self.addCleanup(os.environ.__setitem__, "ZELPORT_DEVICES", saved or "")
        os.environ["ZELPORT_DEVICES"] = str(folder / "board")
        with Arrivals() as arrivals:
            # Something appears at the listed path that no port opens at: the library gives up
            # after its 2 s, and the station hears why long before its own timeout.
            (folder / "board").symlink_to(folder)
            with self.assertRaisesRegex(zelport.OpenFailedError, "board did not become openable within 2000 ms"):
                arrivals.next(timeout=WAIT)


STATION = textwrap.dedent('''\
    import os

    import pytest

    from zelport.testing import VirtualBoard


    @pytest.fixture(scope="session", autouse=True)
    def sim():
        with VirtualBoard() as board:
            os.environ["ZELPORT_DEVICES"] = board.location
            yield board


    def test_the_board_plugged_in_before_the_run(zel_next_board, sim):
        assert zel_next_board.location == sim.location
        assert zel_next_board.read_word(0x0100) == 0x0100
        # The operator takes it out and plugs the next one in (here: the same one again).
        sim.unplug()
        sim.replug()


    def test_the_next_board(zel_next_board, sim):
        assert zel_next_board.read_word(0x0102) == 0x0102


    def test_no_board_comes(zel_next_board):
        pass
    ''')


class StationFixture(unittest.TestCase):
    def test_each_test_gets_the_next_board_plugged_in_and_fails_when_none_comes(self) -> None:
        folder = Path(tempfile.mkdtemp(prefix="zelport-pytest-station-"))
        self.addCleanup(shutil.rmtree, folder)
        (folder / "test_station.py").write_text(STATION)
        junit = folder / "junit.xml"
        done = subprocess.run(
            [sys.executable, "-m", "pytest", "-p", "zelport.pytest_plugin", "-p", "no:cacheprovider", "-o",
             "junit_family=xunit1", f"--junitxml={junit}", "--zel-wait=1", "-rA", "test_station.py"],
            cwd=folder, env=dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR)), capture_output=True, text=True,
            timeout=300)
        output = done.stdout + done.stderr
        self.assertIn("2 passed, 1 error", output)
        self.assertRegex(output, r"ERROR at setup of test_no_board_comes _+\nno board arrived within 1 s\n")
        # The operator is told, past pytest's capture, while each test waits.
        self.assertIn("test_station.py::test_the_next_board: plug the next board in (waiting up to 1 s)",
                      done.stdout)
        self.assertIn('name="zel_location"', junit.read_text())


if __name__ == "__main__":
    unittest.main()
