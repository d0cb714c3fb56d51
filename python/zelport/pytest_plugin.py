# SPDX-License-Identifier: MIT
"""The board in a pytest suite: fixtures for one board or a station of them, a replay marker,
wire captures of failed tests.

pytest finds this plugin through the package's ``pytest11`` entry point; from a source tree,
``pytest -p zelport.pytest_plugin``.

Fixtures:
  zel_board   an open zelport.Board: the first board of the station (below), or the replayed
              capture of a test marked zel_replay. Its id and firmware version go into the
              test's report properties (zel_board_id, zel_firmware_version; JUnit XML shows them).
  zel_boards  a list of open boards side by side: N from @pytest.mark.zel_boards(N), else
              --zel-boards N, else every listed real board or four virtual ones. zel_board is
              the first of them.
  zel_sim     the VirtualBoard behind zel_board (skipped when the run uses real boards). A test
              that takes it without zel_board or zel_boards finds the board closed, to open itself.
  zel_sims    the VirtualBoards behind zel_boards, in the same order (skipped likewise).
  zel_next_board, zel_arrivals  for a test station: the next board plugged in (see
              zelport._pytest_arrivals; --zel-wait SECONDS bounds the wait).

The station is virtual boards, or the real ones of --zel-board INDEX, --zel-location LOCATION or
--zel-board-list 0,1,/dev/ttyACM3. Its scope is the ini option zel_board_scope: function (the
default: fresh boards for each test), module or session (boards shared, put back to a known state
before each test: zelport.testing.Station says what that is).

Marker:
  @pytest.mark.zel_replay(CAPTURE, strict=False, speed=None, interface=None): zel_board is a
  board that replays CAPTURE (relative to the test's file); the test fails with
  ReplayDiverged, saying where, when the run leaves the capture.

--zel-trace DIR: every board in use while a test runs records its wire traffic (however it was
opened: fixtures, zelport.open, zelport.aio.open, VirtualBoard.open; a station's shared boards
too). A failed test's traffic is kept as DIR/<test id>.pcapng, and a program it started writes
DIR/<test id>.<process id>.pcapng; the test names each in its report (a "zelport wire capture"
section) and as zel_trace properties in JUnit XML. Passed tests leave none.

A failed == between word lists in a test that used a board shows them in hex, index by index.
"""

from __future__ import annotations

import contextlib
import os
import re
import shutil
import time
from pathlib import Path
from typing import Any, Dict, Generator, Iterator, List, Optional, Set, Union

import pytest

import zelport
from zelport import _divergence, _library, _opened
from zelport._pytest_arrivals import add_options as _add_arrival_options
from zelport._pytest_arrivals import zel_arrivals, zel_next_board  # noqa: F401 - fixtures, registered by name
from zelport.testing import ReplayDiverged, Station, VirtualBoard, replay
from zelport.testing._capture_cut import cut, settled
from zelport.testing._station import MAX_BOARDS

_REPORTS = pytest.StashKey[Dict[str, Any]]()
_RUN = pytest.StashKey[Optional["_RunCapture"]]()
_TEST = pytest.StashKey["_TestCapture"]()
_NAMED = pytest.StashKey[bool]()
_RUNNING = pytest.StashKey[Optional[pytest.Item]]()
_USED_BOARD = pytest.StashKey[bool]()
_BOARD_FIXTURES = {"zel_board", "zel_boards", "zel_sim", "zel_sims"}
_SHOWN_DIFFERENCES = 8
_REAL_BOARD_SKIP = ("zel_sim needs the virtual board, and this run uses a real board "
                    "(--zel-board, --zel-location or --zel-board-list)")
_SCOPES = ("function", "module", "session")

Target = Union[int, str]


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("zelport", "zelport boards")
    group.addoption("--zel-board", metavar="INDEX", type=int, default=None,
                    help="run zel_board tests on the real board at INDEX (zelport.open(INDEX))")
    group.addoption("--zel-location", metavar="LOCATION", default=None,
                    help="run zel_board tests on the board at LOCATION (a device path, socket://HOST:PORT, ...)")
    group.addoption("--zel-board-list", metavar="LIST", default=None,
                    help="the station's real boards, side by side: indexes and locations, comma-separated "
                         "(0,1,/dev/ttyACM3)")
    group.addoption("--zel-boards", metavar="N", type=int, default=None,
                    help="how many boards zel_boards gives a test without a zel_boards(N) marker (1 to 4)")
    group.addoption("--zel-trace", metavar="DIR", default=None,
                    help="keep a pcapng capture of each failed test's wire traffic in DIR")
    parser.addini("zel_board_scope", "how long the station's boards live: function (default), module or session",
                  default="function")
    _add_arrival_options(group)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "zel_replay(capture, strict=False, speed=None, interface=None): run the test's zel_board "
        "against a replayed capture; the test fails when the run leaves it")
    config.addinivalue_line("markers", "zel_boards(n): the test's zel_boards fixture gives n boards (1 to 4)")
    chosen = [name for name in ("--zel-board", "--zel-location", "--zel-board-list")
              if config.getoption(name) is not None]
    if len(chosen) > 1:
        raise pytest.UsageError(f"{' and '.join(chosen)} choose the same thing: give one")
    scope = str(config.getini("zel_board_scope")).strip()
    if scope not in _SCOPES:
        raise pytest.UsageError(f"zel_board_scope is {scope!r}: it is one of {', '.join(_SCOPES)}")
    count = config.getoption("--zel-boards")
    if count is not None and not 1 <= count <= MAX_BOARDS:
        raise pytest.UsageError(f"--zel-boards {count}: a station has 1 to {MAX_BOARDS} boards "
                                "(the library serves four)")
    _real_boards(config)  # a list that names no board, or too many, is refused now
    folder = config.getoption("--zel-trace")
    config.stash[_RUN] = _RunCapture(Path(folder)) if folder is not None else None


def pytest_unconfigure(config: pytest.Config) -> None:
    run = config.stash.get(_RUN, None)
    if run is not None:
        run.remove()


def _real_boards(config: pytest.Config) -> Optional[List[Target]]:
    """The real boards of the run, in order; None for virtual boards."""
    index = config.getoption("--zel-board")
    if index is not None:
        return [index]
    location = config.getoption("--zel-location")
    if location is not None:
        return [location]
    listed = config.getoption("--zel-board-list")
    if listed is None:
        return None
    entries = [entry.strip() for entry in str(listed).split(",") if entry.strip()]
    if not entries:
        raise pytest.UsageError("--zel-board-list names no board")
    if len(entries) > MAX_BOARDS:
        raise pytest.UsageError(f"--zel-board-list names {len(entries)} boards; the library serves four")
    return [int(entry) if entry.isdigit() else entry for entry in entries]


# Captures.

def _stem(text: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", text).strip("_")


class _RunCapture:
    """--zel-trace DIR. While a test runs, ZELPORT_TRACE names the run's capture,
    DIR/run.<process id>/run.<process id>.pcapng, so every board opened then records into it; a
    failed test's stretch of it is cut out as DIR/<test id>.pcapng. One file for the run: the
    library keeps a capture file open, with a thread, for the rest of the process once a board
    recorded into it. A program a test starts inherits the variable and writes
    run.<its id>.pcapng beside the run's, which becomes DIR/<test id>.<its id>.pcapng. The
    folder is the run's own, so runs side by side (pytest-xdist workers) never take each other's
    files for a program's."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder.resolve()
        self.work = self.folder / f"run.{os.getpid()}"
        shutil.rmtree(self.work, ignore_errors=True)  # an earlier run's
        self.work.mkdir(parents=True)
        self.path = str(self.work / f"run.{os.getpid()}.pcapng")

    def trace_variable(self) -> str:
        return os.path.join(str(self.work).replace("%", "%%"), "run.%p.pcapng")

    def programs(self) -> Set[str]:
        """The captures of programs started by tests, not yet given to a test."""
        return {str(path) for path in self.work.glob("run.*.pcapng")
                if re.fullmatch(r"run\.\d+\.pcapng", path.name) and str(path) != self.path}

    def for_test(self, item: pytest.Item) -> Path:
        return self.folder / (_stem(item.nodeid) + ".pcapng")

    def remove(self) -> None:
        """The run's capture, once the run ends: the failed tests' stretches are cut out of it."""
        shutil.rmtree(self.work, ignore_errors=True)


class _TestCapture:
    """What a test's boards recorded: whether into the run's capture, and where else."""

    def __init__(self, run: _RunCapture) -> None:
        self.start_ns = time.time_ns()
        self.programs_before = run.programs()
        self.used_run = False
        self.elsewhere: List[str] = []  # boards registered with captures of their own
        self.programs: List[str] = []   # the test's programs' captures, renamed for it


def _set_trace(value: Optional[str]) -> Optional[str]:
    """Sets ZELPORT_TRACE to a file name (None: unset) and returns what it was."""
    with _library.discovery_lock:
        saved = os.environ.get(_library.TRACE_VARIABLE) or None
        # Unset is written as empty, which the library reads alike: an open running on another
        # thread may read the environment, and only a new value, never a removed or added name,
        # is safe beside it (the package gives the name a value when it loads).
        os.environ[_library.TRACE_VARIABLE] = "" if value is None else value
    return saved


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_protocol(item: pytest.Item, nextitem: Optional[pytest.Item]) -> Generator[None, Any, None]:
    """Notes whether the test used a board (one announced while it runs: opened, handed out
    by a station, used through a lab driver), and records its boards' traffic (_traced)."""

    def used(board: object, path: Optional[str]) -> None:
        item.stash[_USED_BOARD] = True

    stop_hearing = _opened.listen(used)
    try:
        yield from _traced(item)
    finally:
        stop_hearing()


def _traced(item: pytest.Item) -> Generator[None, Any, None]:
    """With --zel-trace, every board opened while the test runs records to the run's capture,
    and every board announced (opened, or handed out by a station) is the test's."""
    run = item.config.stash.get(_RUN, None)
    if run is None:
        yield
        return
    target = run.for_test(item)
    for earlier in [target, *target.parent.glob(target.stem + ".*.pcapng")]:  # an earlier run's
        with contextlib.suppress(OSError):
            os.unlink(earlier)
    test = item.stash[_TEST] = _TestCapture(run)
    run_path = run.path

    def heard(board: object, path: Optional[str]) -> None:
        if path == run_path:
            test.used_run = True
        elif path is not None and path not in test.elsewhere:
            test.elsewhere.append(path)

    stop_listening = _opened.listen(heard)
    saved = _set_trace(run.trace_variable())
    try:
        yield
    finally:
        _set_trace(saved)
        stop_listening()
        if _failed(item):
            _programs(item, run, test)
            if test.used_run:
                # Boards closed by now have written everything; a shared one may still be writing.
                settled(run.path)
                cut(run.path, str(target), test.start_ns, time.time_ns())
        else:
            for capture in run.programs() - test.programs_before:
                with contextlib.suppress(OSError):
                    os.unlink(capture)


def _programs(item: pytest.Item, run: _RunCapture, test: _TestCapture) -> None:
    """Gives the test the captures its programs wrote, each renamed <test id>.<process id>.pcapng."""
    for capture in sorted(run.programs() - test.programs_before):
        renamed = str(run.for_test(item).with_suffix("")) + capture[len(str(run.work / "run")):]
        try:
            os.replace(capture, renamed)
        except OSError:
            renamed = capture
        test.programs.append(renamed)


def _failed(item: pytest.Item) -> bool:
    reports: Dict[str, Any] = item.stash.get(_REPORTS, {})
    return any(report.failed for report in reports.values())


def _captures(item: pytest.Item) -> List[str]:
    """The captures a failed test names: its stretch of the run's capture (cut once the test
    is torn down), its programs' and those of boards registered with a capture of their own."""
    run = item.config.stash.get(_RUN, None)
    test = item.stash.get(_TEST, None)
    if run is None or test is None:
        return []
    _programs(item, run, test)
    named = [str(run.for_test(item))] if test.used_run else []
    return named + test.programs + [path for path in test.elsewhere if os.path.exists(path)]


def _name_captures(item: pytest.Item, properties: List[Any]) -> None:
    """The failed test's captures go into `properties`, once."""
    if item.stash.get(_NAMED, False):
        return
    item.stash[_NAMED] = True
    properties.extend(("zel_trace", capture) for capture in _captures(item))


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    if call.when == "teardown" and _failed(item):
        # pytest's JUnit writer takes a test's properties from its teardown report, which is
        # made from these: added here they reach the XML in every junit_family, unwarned.
        _name_captures(item, item.user_properties)
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    reports: Dict[str, Any] = item.stash.setdefault(_REPORTS, {})
    reports[str(report.when)] = report
    if not report.failed:
        return
    captures = _captures(item)
    if captures:
        report.sections.append(("zelport wire capture",
                                "the failed test's wire traffic: " + ", ".join(captures)))
    if report.when == "teardown":
        _name_captures(item, report.user_properties)  # a test that failed in its teardown alone


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_call(item: pytest.Item) -> Generator[None, Any, None]:
    __tracebackhide__ = True
    item.config.stash[_RUNNING] = item
    try:
        outcome = yield
    finally:
        item.config.stash[_RUNNING] = None
    # A test under zel_replay that caught the failure of a call that left the capture still
    # fails, with where the run left it.
    if item.get_closest_marker("zel_replay") is not None and outcome.excinfo is None:
        left = _divergence.account()
        if left is not None:
            raise _divergence.ReplayDiverged(left)


# Assertions.

def _words(value: Any) -> bool:
    return (isinstance(value, (list, tuple)) and len(value) > 0
            and all(isinstance(word, int) and not isinstance(word, bool) and 0 <= word <= 0xFFFF for word in value))


def _hex(words: Any) -> str:
    return "[" + ", ".join(f"0x{word:04X}" for word in words) + "]"


def pytest_assertrepr_compare(config: pytest.Config, op: str, left: Any, right: Any) -> Optional[List[str]]:
    """Word lists compared in a board test are shown in hex, each difference by its index."""
    item = config.stash.get(_RUNNING, None)
    if op != "==" or item is None or not _words(left) or not _words(right):
        return None
    fixtures = set(getattr(item, "fixturenames", ()))
    if (not fixtures & _BOARD_FIXTURES and item.get_closest_marker("zel_replay") is None
            and not item.stash.get(_USED_BOARD, False)):
        return None
    lines = [f"{_hex(left)} == {_hex(right)}"]
    differences = [index for index, (mine, theirs) in enumerate(zip(left, right)) if mine != theirs]
    for index in differences[:_SHOWN_DIFFERENCES]:
        lines.append(f"at index {index}: 0x{left[index]:04X} != 0x{right[index]:04X}")
    if len(differences) > _SHOWN_DIFFERENCES:
        lines.append(f"... and {len(differences) - _SHOWN_DIFFERENCES} more differences")
    if len(left) != len(right):
        lines.append(f"the left has {len(left)} words, the right {len(right)}")
    return lines


# The station.

def _station_scope(fixture_name: str, config: pytest.Config) -> str:
    return str(config.getini("zel_board_scope")).strip()


@pytest.fixture(scope=_station_scope)  # type: ignore[arg-type]
def _zel_station(request: pytest.FixtureRequest) -> Iterator[Station]:
    """The boards side by side, for as long as zel_board_scope says."""
    station = Station(_real_boards(request.config))
    try:
        yield station
    finally:
        station.close()


def _count(request: pytest.FixtureRequest, station: Station) -> int:
    marker = request.node.get_closest_marker("zel_boards")
    if marker is not None:
        if len(marker.args) != 1 or not isinstance(marker.args[0], int):
            raise pytest.UsageError(f"{request.node.nodeid}: zel_boards takes the number of boards, 1 to 4")
        count = int(marker.args[0])
    else:
        option = request.config.getoption("--zel-boards")
        count = option if option is not None else station.available
    if not 1 <= count <= MAX_BOARDS:
        raise pytest.UsageError(f"{request.node.nodeid}: zel_boards({count}): a station has 1 to {MAX_BOARDS} "
                                "boards (the library serves four)")
    if count > station.available:
        pytest.skip(f"the test needs {count} boards and the run has {station.available} "
                    "(--zel-board-list)")
    return count


def _hand_out(request: pytest.FixtureRequest, count: int) -> List[zelport.Board]:
    station: Station = request.getfixturevalue("_zel_station")
    boards = station.hand_out(count)
    station.announce(count)  # the test's boards, for its captures
    return boards


@pytest.fixture
def zel_boards(request: pytest.FixtureRequest) -> List[zelport.Board]:
    """Open boards side by side: virtual ones, or the real ones the run names."""
    station: Station = request.getfixturevalue("_zel_station")
    count = _count(request, station)
    boards = _hand_out(request, count)
    facts = station.facts(count)
    request.node.user_properties.append(("zel_board_ids", ",".join(str(board_id) for board_id, _ in facts)))
    request.node.user_properties.append(
        ("zel_firmware_versions", ",".join(f"0x{version:03X}" for _, version in facts)))
    return boards


@pytest.fixture
def zel_sims(request: pytest.FixtureRequest, zel_boards: List[zelport.Board]) -> List[VirtualBoard]:
    """The virtual boards behind zel_boards, in the same order."""
    if _real_boards(request.config) is not None:
        pytest.skip(_REAL_BOARD_SKIP)
    station: Station = request.getfixturevalue("_zel_station")
    return [station.virtual_board(position) for position in range(len(zel_boards))]


@pytest.fixture
def zel_sim(request: pytest.FixtureRequest) -> VirtualBoard:
    """The virtual board behind zel_board (skipped against a real board)."""
    if _real_boards(request.config) is not None:
        pytest.skip(_REAL_BOARD_SKIP)
    if request.node.get_closest_marker("zel_replay") is not None:
        pytest.skip("zel_sim is a scriptable virtual board; a zel_replay test's board is its capture")
    station: Station = request.getfixturevalue("_zel_station")
    if _station_scope("", request.config) != "function":
        # A shared board is put back to the known state when a test is handed it; a test that
        # takes the virtual board alone opens the board itself, so the station's handle is closed.
        if not {"zel_board", "zel_boards"} & set(request.node.fixturenames):
            station.hand_out(1)
            station.set_aside(0)
    return station.virtual_board(0)


@pytest.fixture
def zel_board(request: pytest.FixtureRequest) -> Iterator[zelport.Board]:
    """An open board: the station's first (real or virtual), or a replayed one (zel_replay)."""
    item = request.node
    marker = item.get_closest_marker("zel_replay")
    if marker is None:
        station: Station = request.getfixturevalue("_zel_station")
        if "zel_boards" in item.fixturenames:
            board = request.getfixturevalue("zel_boards")[0]
        else:
            board = _hand_out(request, 1)[0]
        board_id, version = station.facts(1)[0]
        item.user_properties.append(("zel_board_id", board_id))
        item.user_properties.append(("zel_firmware_version", f"0x{version:03X}"))
        yield board
        return
    try:
        yield from _replayed_board(item, marker)
    except ReplayDiverged:
        # The end of a replay says again what failed the test already.
        if not _failed(item):
            raise


def _replayed_board(item: pytest.Item, marker: pytest.Mark) -> Iterator[zelport.Board]:
    if not marker.args:
        raise pytest.UsageError(f"{item.nodeid}: zel_replay needs the capture's file name")
    capture = Path(str(marker.args[0]))
    if not capture.is_absolute():
        capture = Path(str(item.path)).parent / capture
    with replay(capture, **marker.kwargs) as location, zelport.open(location) as board:
        yield board
