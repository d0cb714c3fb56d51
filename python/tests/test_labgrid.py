# SPDX-License-Identifier: MIT
"""The labgrid driver (zelport.labgrid): locations built from labgrid's resources, the driver's
life on a target, and a suite run through labgrid's own pytest plugin (--lg-env) against zelsim
boards on a pseudo-terminal and behind ser2net."""

from __future__ import annotations

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from pathlib import Path
from typing import Any, Dict, List

import support
import test_remote
from test_pytest_plugin import outcomes
from test_pytest_station import packets

import zelport

HAVE_LABGRID = importlib.util.find_spec("labgrid") is not None
NO_LABGRID = "labgrid is not installed (Debian: python3-labgrid)"
if HAVE_LABGRID:
    from labgrid import Target
    from labgrid.binding import BindingState, StateError
    from labgrid.driver.exception import ExecutionError
    from labgrid.resource import NetworkSerialPort, RawSerialPort

    from zelport.labgrid import ZelportDriver, location_of


def network_port(host: Any = "lab-host-3", port: Any = 3001, protocol: str = "raw") -> Any:
    return NetworkSerialPort(None, None, host=host, port=port, protocol=protocol)


@unittest.skipUnless(HAVE_LABGRID, NO_LABGRID)
class Locations(unittest.TestCase):
    def test_each_resource_gives_its_location(self) -> None:
        cases = [
            (network_port(), False, "socket://lab-host-3:3001"),
            (network_port(protocol="rfc2217"), False, "rfc2217://lab-host-3:3001"),
            (network_port(), True, "tls://lab-host-3:3001"),
            (network_port(protocol="rfc2217"), True, "rfc2217+tls://lab-host-3:3001"),
            (network_port(host="192.0.2.7"), False, "socket://192.0.2.7:3001"),
            (network_port(host="[fd00::7]"), False, "socket://[fd00::7]:3001"),
            (network_port(host="lab-host-3:3005"), False, "socket://lab-host-3:3005"),  # labgrid's own reading
            (RawSerialPort(None, None, port="/dev/ttyACM3"), False, "/dev/ttyACM3"),
        ]
        for resource, tls, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(location_of(resource, tls), expected)

    def test_what_would_change_the_locations_form_is_refused(self) -> None:
        cases = [
            network_port(host="lab;/dev/ttyS0"),   # a second location
            network_port(host="lab/path"),
            network_port(host="user@lab"),
            network_port(host="lab?x=1"),
            network_port(host="lab\n"),
            network_port(host="fd00::7"),          # labgrid reads an IPv6 address in brackets
            network_port(host="[fe80::1%eth0]"),
            network_port(host="lab host"),
            network_port(host="-lab"),
            network_port(host=""),
            network_port(port=0),
            network_port(port=70000),
            network_port(protocol="telnet"),
            RawSerialPort(None, None, port="socket://lab:3001"),
            RawSerialPort(None, None, port="/dev/ttyACM0;/dev/ttyACM1"),
            RawSerialPort(None, None, port=" /dev/ttyACM0"),
        ]
        for resource in cases:
            with self.subTest(resource=resource):
                with self.assertRaises(ValueError):
                    location_of(resource)
        with self.assertRaises(ValueError):
            location_of(RawSerialPort(None, None, port="/dev/ttyACM0"), tls=True)


@unittest.skipUnless(HAVE_LABGRID, NO_LABGRID)
class OnATarget(unittest.TestCase):
    """The driver on a target made here, as an environment file would make it."""

    def setUp(self) -> None:
        self.target = Target("zelport-test")
        self.addCleanup(self.target.cleanup)

    def test_activating_opens_the_board_and_deactivating_closes_it(self) -> None:
        board = support.VirtualBoard("--pattern")
        self.addCleanup(board.close)
        RawSerialPort(self.target, None, port=board.path)
        driver = ZelportDriver(self.target, None)
        with self.assertRaises(StateError):
            driver.read_word(0x0100)
        with self.assertLogs(driver.display_name, "INFO") as logged:
            self.assertIs(self.target.get_driver("ZelportDriver"), driver)  # activates it
        self.assertIn(f"board id 1, firmware 0x123 at {board.path}", logged.output[0])
        self.assertEqual((driver.board_id, driver.firmware_version), (1, 0x123))
        driver.timeout_ms = 250  # the board's setting, not an attribute of the driver
        self.assertEqual((driver.board.timeout_ms, driver.timeout_ms), (250, 250))
        self.assertEqual(driver.read_word(0x0100), 0x0100)
        self.assertEqual(driver.board.location, board.path)
        self.assertIn("read_word", dir(driver))
        self.assertFalse(hasattr(driver, "no_such_name"))
        opened = driver.board
        self.target.deactivate(driver)
        self.assertTrue(opened.closed)
        with self.assertRaises(StateError):
            driver.board
        with self.assertRaises(StateError):
            driver.timeout_ms = 100
        # The port is free again: another client opens it.
        with zelport.open(board.path) as again:
            self.assertEqual(again.read_word(0x0102), 0x0102)

    def test_a_server_that_is_down_fails_activation_with_zelports_reason(self) -> None:
        port = test_remote.free_port()  # nothing listens there
        NetworkSerialPort(self.target, None, host="127.0.0.1", port=port, protocol="raw")
        driver = ZelportDriver(self.target, None)
        with self.assertRaises(ExecutionError) as raised:
            self.target.activate(driver)
        self.assertIn(f"board at socket://127.0.0.1:{port} did not open", raised.exception.msg)
        self.assertIn("ZEL_ERR_OPEN_FAILED", raised.exception.msg)
        self.assertIsInstance(raised.exception.__cause__, zelport.OpenFailedError)
        self.assertIs(driver.state, BindingState.bound)

    def test_four_open_boards_fail_activation_without_waiting_as_for_a_busy_port(self) -> None:
        boards = [support.VirtualBoard("--pattern") for _ in range(5)]
        for board in boards:
            self.addCleanup(board.close)
        for board in boards[:4]:
            self.addCleanup(zelport.open(board.path).close)
        RawSerialPort(self.target, None, port=boards[4].path)
        driver = ZelportDriver(self.target, None, busy_timeout=120)
        started = time.monotonic()
        with self.assertRaises(ExecutionError) as raised:
            self.target.activate(driver)
        self.assertLess(time.monotonic() - started, 60, "the library's limit is no busy port to wait for")
        self.assertIn("four boards are open", raised.exception.msg)

    def test_a_malformed_host_fails_activation_before_anything_is_reached(self) -> None:
        NetworkSerialPort(self.target, None, host="lab;/dev/ttyS0", port=3001, protocol="raw")
        driver = ZelportDriver(self.target, None)
        with self.assertRaises(ExecutionError) as raised:
            self.target.activate(driver)
        self.assertIn("is not a host name", raised.exception.msg)

    def test_tls_on_a_port_of_this_machine_is_refused_when_the_target_is_made(self) -> None:
        RawSerialPort(self.target, None, port="/dev/ttyACM0")
        with self.assertRaises(ValueError):
            ZelportDriver(self.target, None, tls=True)


@unittest.skipUnless(HAVE_LABGRID, NO_LABGRID)
@unittest.skipUnless(os.access(test_remote.SER2NET, os.X_OK) and shutil.which("openssl"), "ser2net or openssl is missing")
class OverTls(unittest.TestCase):
    def test_a_tls_driver_reaches_ser2nets_ssl_accepter_with_the_librarys_certificates(self) -> None:
        served = test_remote.TlsClient("test_refused_without_a_client_certificate_and_admitted_with_one")
        # The server, board and folder are that case's cleanups: they run when this test's do.
        self.addCleanup(served.doCleanups)
        served.setUp()  # test_remote's TLS server, certificates made now; ZELPORT_TLS_CA set
        self.addCleanup(served.tearDown)
        os.environ["ZELPORT_TLS_CERT"] = os.path.join(served.folder, "engineer1.crt")
        os.environ["ZELPORT_TLS_KEY"] = os.path.join(served.folder, "engineer1.key")
        target = Target("zelport-tls")
        self.addCleanup(target.cleanup)
        NetworkSerialPort(target, None, host="127.0.0.1", port=served.port, protocol="raw")
        driver = ZelportDriver(target, None, tls=True)
        target.activate(driver)
        self.assertEqual(driver.location, f"tls://127.0.0.1:{served.port}")
        self.assertEqual(driver.read_word(0x0100), 0x0100)


SUITE = textwrap.dedent('''\
    import pytest


    @pytest.mark.parametrize("name", ["local", "raw", "rfc2217"])
    def test_board_answers(env, name):
        target = env.get_target(name)
        driver = target.get_driver("ZelportDriver")
        try:
            assert (driver.board_id, driver.firmware_version) == (1, 0x123)
            assert driver.read_word(0x0100) == 0x0100
        finally:
            # raw and rfc2217 reach one ser2net device, which serves one client at a time.
            target.deactivate(driver)


    def test_the_main_board_stays_open(target):
        assert target.get_driver("ZelportDriver").read_word(0x0102) == 0x0102


    def test_fails_on_purpose(target):
        board = target.get_driver("ZelportDriver")  # active since the test before
        assert board.read_words(0x0200, 2) == [0x0200, 0x0203], "on purpose"
    ''')

ENVIRONMENT = textwrap.dedent('''\
    imports:
      - zelport.labgrid
    targets:
      main:
        resources:
          RawSerialPort: {{port: "{local}"}}
        drivers:
          ZelportDriver: {{}}
      local:
        resources:
          RawSerialPort: {{port: "{local}"}}
        drivers:
          ZelportDriver: {{}}
      raw:
        resources:
          NetworkSerialPort: {{host: 127.0.0.1, port: {raw}, protocol: raw}}
        drivers:
          ZelportDriver: {{}}
      rfc2217:
        resources:
          NetworkSerialPort: {{host: 127.0.0.1, port: {telnet}, protocol: rfc2217}}
        drivers:
          ZelportDriver: {{}}
    ''')


@unittest.skipUnless(HAVE_LABGRID, NO_LABGRID)
@unittest.skipUnless(os.access(test_remote.SER2NET, os.X_OK), "ser2net is not installed (apt-get install ser2net)")
class ThroughLabgridsPlugin(unittest.TestCase):
    """zelsim behind ser2net (test_remote's, from the documented configuration) and a second
    zelsim board on a pseudo-terminal, named by an environment file; a suite run by pytest with
    --lg-env."""

    def setUp(self) -> None:
        served = test_remote.SecondClient("test_a_second_client_is_told_the_board_is_in_use")
        self.addCleanup(served.doCleanups)  # its ser2net, board and folder
        served.setUp()
        self.addCleanup(served.tearDown)
        self.local = support.VirtualBoard("--pattern")
        self.addCleanup(self.local.close)
        self.suite = Path(served.folder) / "suite"
        self.suite.mkdir()
        (self.suite / "test_lab.py").write_text(SUITE)
        (self.suite / "env.yaml").write_text(
            ENVIRONMENT.format(local=self.local.path, raw=served.raw_port, telnet=served.telnet_port))

    def test_a_suite_gets_its_boards_from_the_environment_and_keeps_failures_traffic(self) -> None:
        traces = self.suite / "traces"
        junit = self.suite / "junit.xml"
        command: List[str] = [sys.executable, "-m", "pytest", "-p", "zelport.pytest_plugin", "-p", "no:cacheprovider",
                              "--lg-env", "env.yaml", f"--zel-trace={traces}", "-o", "junit_family=xunit1",
                              f"--junitxml={junit}", "-rA", "test_lab.py"]
        environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR))
        done = subprocess.run(command, cwd=self.suite, env=environment, capture_output=True, text=True, timeout=300)
        states: Dict[str, str] = {name: state for name, (state, _, _) in outcomes(junit).items()}
        self.assertEqual(states, {
            "test_board_answers[local]": "passed",
            "test_board_answers[raw]": "passed",
            "test_board_answers[rfc2217]": "passed",
            "test_the_main_board_stays_open": "passed",
            "test_fails_on_purpose": "failed",
        }, done.stdout + done.stderr)
        kept = sorted(path.name for path in traces.iterdir())
        self.assertEqual(kept, ["test_lab.py_test_fails_on_purpose.pcapng"], done.stdout)
        capture = (traces / kept[0]).read_bytes()
        self.assertEqual(capture[:4], bytes.fromhex("0a0d0d0a"), "a pcapng file")
        self.assertIn(self.local.path.encode(), capture)  # its interface is named by the location
        # Its one read, request and answer: not the earlier test's open and read on that board.
        self.assertEqual(len(packets(traces / kept[0])), 2, done.stdout)
        self.assertIn(str(traces / kept[0]), done.stdout)
        # A test that used a board shows a word list in hex, through a lab driver too.
        self.assertIn("at index 1: 0x0202 != 0x0203", done.stdout)


@unittest.skipUnless(HAVE_LABGRID, NO_LABGRID)
class ThePage(unittest.TestCase):
    def test_its_environment_files_make_their_targets(self) -> None:
        # Each yaml block of docs/labgrid.md that is a whole environment file, loaded by labgrid
        # and its targets made (not activated); a place needs the coordinator, so only its
        # driver's name is checked.
        from labgrid import Environment
        from labgrid.factory import target_factory

        page = (support.SOURCE_DIR / "docs" / "labgrid.md").read_text()
        blocks = [block for block in re.findall(r"^```yaml\n(.*?)^```$", page, re.M | re.S)
                  if block.startswith("imports:") or "\nimports:" in block]
        self.assertGreaterEqual(len(blocks), 4)
        os.environ["LG_BOARD_PORT"] = "/dev/ttyACM0"  # the example's !template
        self.addCleanup(os.environ.pop, "LG_BOARD_PORT")
        for number, block in enumerate(blocks):
            with self.subTest(block=number), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "env.yaml")
                with open(path, "w") as written:
                    written.write(block)
                environment = Environment(config_file=path, interact=None)
                for name, config in environment.config.get_targets().items():
                    self.assertIn("ZelportDriver", config["drivers"])
                    if "RemotePlace" not in config["resources"]:
                        target = environment.get_target(name)
                        self.addCleanup(target.cleanup)
                        self.assertIsInstance(target.get_driver("ZelportDriver", activate=False), ZelportDriver)
                self.assertIn("ZelportDriver", target_factory.drivers)


class WithoutLabgrid(unittest.TestCase):
    def test_the_package_imports_without_labgrid_and_the_driver_says_what_it_needs(self) -> None:
        script = ("import sys; sys.modules['labgrid'] = None\n"
                  "import zelport\n"
                  "try:\n"
                  "    import zelport.labgrid\n"
                  "except ImportError as missing:\n"
                  "    print(missing)\n")
        environment = dict(os.environ, PYTHONPATH=str(support.PYTHON_DIR))
        done = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("zelport.labgrid needs labgrid (Debian: python3-labgrid)", done.stdout)


if __name__ == "__main__":
    unittest.main()
