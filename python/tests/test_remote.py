# SPDX-License-Identifier: MIT
"""A board on another machine: a zelsim board that ser2net serves on 127.0.0.1 from the
documented configuration (tools/ser2net/zelport.yaml, only the device and the ports put in)."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from typing import Optional

import support

import zelport

SER2NET = "/usr/sbin/ser2net"


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


def listening(port: int) -> bool:
    # The kernel's table, not a connection: a connection would make ser2net take the device.
    with open("/proc/net/tcp") as table:
        return any(f"0100007F:{port:04X}" in line and line.split()[3] == "0A" for line in table)


def serve(test: unittest.TestCase, folder: str, config: str, ports: tuple[int, ...]) -> None:
    """Runs ser2net on `config` (written into `folder`) until the test ends, and waits until it
    listens on `ports`. A server that exits, or refuses a line of its configuration (it says so
    and keeps running, as when its address lookup finds no name in a network namespace with only
    loopback), fails the test at once in its own words; the server is stopped and reaped however
    the test ends, its set-up included."""
    path = os.path.join(folder, "ser2net.yaml")
    with open(path, "w") as served:
        served.write(config)
    said = open(os.path.join(folder, "ser2net.err"), "w+")
    test.addCleanup(said.close)
    server = subprocess.Popen([SER2NET, "-n", "-d", "-u", "-P", os.path.join(folder, "pid"), "-c", path],
                              stdin=subprocess.DEVNULL, stdout=said, stderr=said)

    def stop() -> None:
        server.kill()
        server.wait(timeout=30)

    test.addCleanup(stop)

    def words() -> str:
        said.seek(0)
        return said.read() or "(it said nothing)"

    def ready() -> Optional[bool]:
        if server.poll() is not None:
            raise AssertionError(f"ser2net exited ({server.returncode}) before it listened: {words()}")
        # ser2net names the configuration file in each complaint about it.
        if path + ":" in words():
            raise AssertionError(f"ser2net refused its configuration: {words()}")
        return all(listening(port) for port in ports) or None

    support.eventually(ready, "ser2net listening")


class GoesNowhere(unittest.TestCase):
    def test_an_unreachable_location_fails_within_the_documented_bound_and_says_it(self) -> None:
        # A loopback listener whose one-place queue is full: the system drops further connection
        # attempts, so a connect waits as for an address where nothing answers.
        with socket.socket() as listener, socket.socket() as queued:
            listener.bind(("127.0.0.1", 0))
            listener.listen(0)
            queued.connect(listener.getsockname())
            location = "socket://127.0.0.1:%d" % listener.getsockname()[1]
            for opening in ("location", "index"):
                with self.subTest(opening=opening):
                    started = time.monotonic()
                    with self.assertRaises(zelport.OpenFailedError) as raised:
                        if opening == "location":
                            zelport.open(location)
                        else:
                            os.environ["ZELPORT_DEVICES"] = location
                            try:
                                zelport.open(0)
                            finally:
                                os.environ["ZELPORT_DEVICES"] = ""
                    spent = time.monotonic() - started
                    # The README's bound is about 2 s; the margin is for a loaded machine.
                    self.assertLess(spent, 2.0 + 1.5)
                    self.assertIn("nothing answers at 127.0.0.1:", str(raised.exception))
                    self.assertIn("within 2 s", str(raised.exception))


@unittest.skipUnless(os.access(SER2NET, os.X_OK), "ser2net is not installed (apt-get install ser2net)")
class SecondClient(unittest.TestCase):
    def setUp(self) -> None:
        self.board = support.VirtualBoard("--pattern")
        self.addCleanup(self.board.close)
        self.folder = tempfile.mkdtemp(prefix="zelport-ser2net-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.raw_port, self.telnet_port = free_port(), free_port()
        with open(support.SOURCE_DIR / "tools" / "ser2net" / "zelport.yaml") as documented:
            config = documented.read()
        config = config.replace("/dev/ttyACM0", self.board.path)
        config = config.replace("tcp(nodelay),3001", f"tcp(nodelay),127.0.0.1,{self.raw_port}")
        config = config.replace("tcp(nodelay),3002", f"tcp(nodelay),127.0.0.1,{self.telnet_port}")
        serve(self, self.folder, config, (self.raw_port, self.telnet_port))

    def test_a_second_client_is_told_the_board_is_in_use(self) -> None:
        for scheme, port in (("socket", self.raw_port), ("rfc2217", self.telnet_port)):
            with self.subTest(scheme=scheme):
                os.environ["ZELPORT_DEVICES"] = f"{scheme}://127.0.0.1:{port}"
                # ser2net lets the device go a moment after the previous client left.
                with support.eventually(self.try_open, "the board free again") as first:
                    with self.assertRaises(zelport.BoardBusyError) as raised:
                        zelport.open(0)
                    self.assertIn(f"in use by another client at 127.0.0.1:{port}", str(raised.exception))
                    self.assertEqual(first.read_word(0x0100), 0x0100)

    @staticmethod
    def try_open() -> Optional[zelport.Board]:
        try:
            return zelport.open(0)
        except zelport.OpenFailedError:
            return None


def openssl(folder: str, *arguments: str) -> None:
    subprocess.run(["openssl", *arguments], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def issue(folder: str, name: str, common_name: str, extensions: str) -> None:
    """NAME.crt and NAME.key, signed by the folder's ca.crt."""
    with open(os.path.join(folder, name + ".ext"), "w") as ext:
        ext.write(extensions + "\n")
    openssl(folder, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + common_name)
    openssl(folder, "x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-out", name + ".crt", "-extfile", name + ".ext")


@unittest.skipUnless(os.access(SER2NET, os.X_OK) and shutil.which("openssl"), "ser2net or openssl is missing")
class TlsClient(unittest.TestCase):
    """The documented TLS configuration (tools/ser2net/zelport-tls.yaml), certificates made now."""

    def setUp(self) -> None:
        self.board = support.VirtualBoard("--pattern")
        self.addCleanup(self.board.close)
        self.folder = tempfile.mkdtemp(prefix="zelport-tls-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        folder = self.folder
        openssl(folder, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-days", "2", "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=zelport test lab CA")
        os.makedirs(os.path.join(folder, "tls"))
        issue(folder, "tls/server", "localhost",
              "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth")
        issue(folder, "engineer1", "engineer1", "extendedKeyUsage=clientAuth")
        admitted = os.path.join(folder, "auth", "engineer1", "allowed_certs")
        os.makedirs(admitted)
        shutil.copy(os.path.join(folder, "ca.crt"), admitted)
        openssl(folder, "rehash", admitted)
        self.port, other_port = free_port(), free_port()
        with open(support.SOURCE_DIR / "tools" / "ser2net" / "zelport-tls.yaml") as documented:
            config = documented.read()
        for old, new in (("/dev/ttyACM0", self.board.path),
                         ("tcp(nodelay),3003", f"tcp(nodelay),127.0.0.1,{self.port}"),
                         ("tcp(nodelay),3004", f"tcp(nodelay),127.0.0.1,{other_port}"),
                         ("/etc/ser2net/tls", os.path.join(folder, "tls")),
                         ("/etc/ser2net/auth", os.path.join(folder, "auth"))):
            self.assertIn(old, config)
            config = config.replace(old, new)
        serve(self, folder, config, (self.port, other_port))
        os.environ["ZELPORT_DEVICES"] = f"tls://127.0.0.1:{self.port}"
        os.environ["ZELPORT_TLS_CA"] = os.path.join(folder, "ca.crt")

    def tearDown(self) -> None:
        for name in ("ZELPORT_TLS_CA", "ZELPORT_TLS_CERT", "ZELPORT_TLS_KEY"):
            os.environ.pop(name, None)

    def test_refused_without_a_client_certificate_and_admitted_with_one(self) -> None:
        with self.assertRaises(zelport.OpenFailedError) as raised:
            zelport.open(0)
        self.assertIn("no client certificate", str(raised.exception))
        os.environ["ZELPORT_TLS_CERT"] = os.path.join(self.folder, "engineer1.crt")
        os.environ["ZELPORT_TLS_KEY"] = os.path.join(self.folder, "engineer1.key")
        with support.eventually(SecondClient.try_open, "the board admitted") as board:
            self.assertEqual(board.read_word(0x0100), 0x0100)


if __name__ == "__main__":
    unittest.main()
