# SPDX-License-Identifier: MIT
"""The board in a pytest suite: fixtures, a replay marker, wire captures of failed tests.

pytest finds this plugin through the package's ``pytest11`` entry point; from a source tree,
``pytest -p zelport.pytest_plugin``.

Fixtures:
  zel_board  an open zelport.Board: the real board of --zel-board INDEX or --zel-location
             LOCATION, else a fresh virtual board for each test (or the replayed capture of a
             test marked zel_replay). Its id and firmware version go into the test's report
             properties (zel_board_id, zel_firmware_version; JUnit XML shows them).
  zel_sim    the test's zelport.testing.VirtualBoard, the same board zel_board opened; the test
             is skipped when the run uses a real board.
  zel_next_board, zel_arrivals  for a test station: the next board plugged in (see
             zelport._pytest_arrivals; --zel-wait SECONDS bounds the wait).

Marker:
  @pytest.mark.zel_replay(CAPTURE, strict=False, speed=None, interface=None): zel_board is a
  board that replays CAPTURE (relative to the test's file); the test fails with
  ReplayDiverged, saying where, when the run leaves the capture.

Options:
  --zel-board INDEX, --zel-location LOCATION  use a real board
  --zel-trace DIR  keep a pcapng capture of each failed test's wire traffic in DIR, named in
                   the failure report (passed tests leave none)
"""

from __future__ import annotations

import contextlib
import os
import re
from pathlib import Path
from typing import Any, Dict, Generator, Iterator, Optional, cast

import pytest

import zelport
from zelport import _divergence, _library
from zelport._pytest_arrivals import add_options as _add_arrival_options
from zelport._pytest_arrivals import zel_arrivals, zel_next_board  # noqa: F401 - fixtures, registered by name
from zelport.testing import ReplayDiverged, VirtualBoard, replay

_REPORTS = pytest.StashKey[Dict[str, Any]]()
_TRACE = pytest.StashKey[str]()
_REAL_BOARD_SKIP = ("zel_sim needs the virtual board, and this run uses a real board "
                    "(--zel-board or --zel-location)")


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("zelport", "zelport boards")
    group.addoption("--zel-board", metavar="INDEX", type=int, default=None,
                    help="run zel_board tests on the real board at INDEX (zelport.open(INDEX))")
    group.addoption("--zel-location", metavar="LOCATION", default=None,
                    help="run zel_board tests on the board at LOCATION (a device path, socket://HOST:PORT, ...)")
    group.addoption("--zel-trace", metavar="DIR", default=None,
                    help="keep a pcapng capture of each failed test's wire traffic in DIR")
    _add_arrival_options(group)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "zel_replay(capture, strict=False, speed=None, interface=None): run the test's zel_board "
        "against a replayed capture; the test fails when the run leaves it")
    if config.getoption("--zel-board") is not None and config.getoption("--zel-location") is not None:
        raise pytest.UsageError("--zel-board and --zel-location choose the same thing: give one")


def _real_board(config: pytest.Config) -> Optional[Any]:
    index = config.getoption("--zel-board")
    return index if index is not None else config.getoption("--zel-location")


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    reports: Dict[str, Any] = item.stash.setdefault(_REPORTS, {})
    reports[str(report.when)] = report
    trace = item.stash.get(_TRACE, None)
    if trace is not None and report.failed:
        report.sections.append(("zelport wire capture", f"the failed test's wire traffic: {trace}"))
        report.user_properties.append(("zel_trace", trace))


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_call(item: pytest.Item) -> Generator[None, Any, None]:
    __tracebackhide__ = True
    outcome = yield
    # A test under zel_replay that caught the failure of a call that left the capture still
    # fails, with where the run left it.
    if item.get_closest_marker("zel_replay") is not None and outcome.excinfo is None:
        left = _divergence.account()
        if left is not None:
            raise _divergence.ReplayDiverged(left)


def _failed(item: pytest.Item) -> bool:
    reports: Dict[str, Any] = item.stash.get(_REPORTS, {})
    return any(report.failed for report in reports.values())


def _trace_name(item: pytest.Item) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid).strip("_") + ".pcapng"


def _trace_path(item: pytest.Item) -> Optional[str]:
    folder = item.config.getoption("--zel-trace")
    if folder is None:
        return None
    Path(folder).mkdir(parents=True, exist_ok=True)
    path = str(Path(folder).resolve() / _trace_name(item))
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)  # an earlier run's
    return path


def _open(location: Any, trace: Optional[str]) -> zelport.Board:
    """Opens the board; with a trace, ZELPORT_TRACE is set for this open only (the library
    reads it when a board opens)."""
    if trace is None:
        return zelport.open(location)
    with _library.discovery_lock:
        saved = os.environ.get("ZELPORT_TRACE")
        os.environ["ZELPORT_TRACE"] = trace.replace("%", "%%")
        try:
            return zelport.open(location)
        finally:
            if saved is None:
                os.environ.pop("ZELPORT_TRACE", None)
            else:
                os.environ["ZELPORT_TRACE"] = saved


@pytest.fixture
def zel_sim(request: pytest.FixtureRequest) -> Iterator[VirtualBoard]:
    """The test's virtual board (skipped against a real board)."""
    if _real_board(request.config) is not None:
        pytest.skip(_REAL_BOARD_SKIP)
    if request.node.get_closest_marker("zel_replay") is not None:
        pytest.skip("zel_sim is a scriptable virtual board; a zel_replay test's board is its capture")
    with VirtualBoard() as board:
        yield board


@pytest.fixture
def zel_board(request: pytest.FixtureRequest, record_property: Any) -> Iterator[zelport.Board]:
    """An open board: real (--zel-board, --zel-location), replayed (zel_replay) or virtual."""
    item = request.node
    marker = item.get_closest_marker("zel_replay")
    real = _real_board(request.config)
    try:
        yield from _board_for(request, item, marker, real, record_property)
    except ReplayDiverged:
        # The end of a replay says again what failed the test already.
        if not _failed(item):
            raise


def _board_for(request: pytest.FixtureRequest, item: pytest.Item, marker: Optional[pytest.Mark], real: Any,
               record_property: Any) -> Iterator[zelport.Board]:
    with contextlib.ExitStack() as stack:
        sim: Optional[VirtualBoard] = None
        if marker is not None:
            if not marker.args:
                raise pytest.UsageError(f"{item.nodeid}: zel_replay needs the capture's file name")
            capture = Path(str(marker.args[0]))
            if not capture.is_absolute():
                capture = Path(str(item.path)).parent / capture
            location: Any = stack.enter_context(replay(capture, **marker.kwargs))
        elif real is not None:
            location = real
        else:
            sim = cast(VirtualBoard, request.getfixturevalue("zel_sim"))
            location = sim.location
        trace = _trace_path(item)
        board = stack.enter_context(_open(location, trace))
        if trace is not None:
            item.stash[_TRACE] = trace
        if marker is None:
            # Asked here, so each test's report says which board and firmware it ran on; the
            # virtual board forgets these requests, so a test sees only its own.
            record_property("zel_board_id", board.board_id)
            record_property("zel_firmware_version", f"0x{board.firmware_version:03X}")
            if sim is not None:
                sim.clear_requests()
        yield board
    if trace is not None and not _failed(item):
        with contextlib.suppress(OSError):
            os.unlink(trace)
