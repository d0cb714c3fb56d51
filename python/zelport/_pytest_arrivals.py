# SPDX-License-Identifier: MIT
"""The pytest plugin's fixtures for a test station: each test takes the next board plugged in.

  zel_next_board  an open zelport.Board: the next board present or plugged in, each board once
                  per arrival (zelport.testing.Arrivals), waiting up to --zel-wait seconds
                  (default 60) with "plug the next board in" on the terminal. Its location and,
                  when known, USB serial number go into the test's report properties
                  (zel_location, zel_serial_number).
  zel_arrivals    the session's zelport.testing.Arrivals, for a test that wants the arrival
                  itself (location, USB identity) rather than an open board.
"""

from __future__ import annotations

import contextlib
from typing import Any, Iterator

import pytest

import zelport
from zelport.testing import Arrivals

WAIT_OPTION = "--zel-wait"
DEFAULT_WAIT = 60.0


def add_options(group: Any) -> None:
    group.addoption(WAIT_OPTION, metavar="SECONDS", type=float, default=DEFAULT_WAIT,
                    help=f"how long zel_next_board waits for the next board to be plugged in "
                         f"(default {DEFAULT_WAIT:g})")


@pytest.fixture(scope="session")
def zel_arrivals() -> Iterator[Arrivals]:
    """The boards present or plugged in during the session, each handed out once per arrival."""
    # One monitor for the whole session, so a board plugged in between two tests is not missed.
    with Arrivals() as arrivals:
        yield arrivals


@pytest.fixture
def zel_next_board(request: pytest.FixtureRequest, zel_arrivals: Arrivals,
                   record_property: Any) -> Iterator[zelport.Board]:
    """The next board plugged in, open."""
    timeout = float(request.config.getoption(WAIT_OPTION))
    _tell(request.config, f"{request.node.nodeid}: plug the next board in (waiting up to {timeout:g} s)")
    try:
        arrival = zel_arrivals.next(timeout)
    except TimeoutError as error:
        missed = str(error)
    else:
        missed = ""
    if missed:
        # The test errs at setup, with the wait's own words and no traceback.
        pytest.fail(missed, pytrace=False)
    record_property("zel_location", arrival.location)
    if arrival.serial_number:
        record_property("zel_serial_number", arrival.serial_number)
    with zelport.open(arrival.location) as board:
        yield board


def _tell(config: pytest.Config, line: str) -> None:
    """Writes to the terminal past pytest's capture: the operator must see it while a test waits."""
    capture = config.pluginmanager.getplugin("capturemanager")
    reporter = config.pluginmanager.getplugin("terminalreporter")
    if reporter is None:
        return
    with capture.global_and_fixture_disabled() if capture is not None else contextlib.nullcontext():
        reporter.write_line(line)
        reporter.flush()
