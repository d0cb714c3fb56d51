# SPDX-License-Identifier: MIT
"""The zelport board as a labgrid driver: a target's serial port resource names the board.

Importing this module registers ``ZelportDriver`` with labgrid's target factory; an environment
file names the module under ``imports:`` and the driver under the target's ``drivers:``::

    imports:
      - zelport.labgrid
    targets:
      main:
        resources:
          NetworkSerialPort: {host: lab-host-3, port: 3001, protocol: raw}
        drivers:
          ZelportDriver: {}

The driver binds one serial port resource of the target (a labgrid binding named ``port``):

  RawSerialPort, USBSerialPort (any SerialPort)  its device path: ``/dev/ttyACM0``
  NetworkSerialPort, protocol "raw"               ``socket://HOST:PORT`` (``tls://`` with tls)
  NetworkSerialPort, protocol "rfc2217"           ``rfc2217://HOST:PORT`` (``rfc2217+tls://``)

Activating the driver opens the board there; deactivating closes it. While it is active the
driver is the board: every method and property of :class:`zelport.Board` (``read_word``,
``board_id``, ``firmware_version``, ...) is reached on the driver itself, or on ``driver.board``.
A NetworkSerialPort behind labgrid's proxy (``LG_PROXY``, an exporter's ``proxy_required``)
is reached through the SSH forward labgrid makes, as its own serial driver does.

The board is opened with :func:`zelport.open`, so under zelport's pytest plugin with
``--zel-trace`` a driver activated while a test runs records into the run's capture. Each use of
the board through the driver (a method, a property, ``driver.board``) tells the plugin that the
running test uses it (:func:`zelport.testing.register_board`), so a failed test names its stretch
of that capture even when an earlier test activated the driver. A fixture that keeps
``driver.board`` itself for several tests registers it in each.

Attributes (in the environment file):
  tls           ``true``: the NetworkSerialPort's server speaks TLS (ser2net's ssl accepter);
                the certificates come from ZELPORT_TLS_CA, ZELPORT_TLS_CERT and ZELPORT_TLS_KEY,
                as for every program on the library. A local port with tls is refused when the
                target is made.
  busy_timeout  seconds an activation waits while the port is held by another client (5):
                ser2net lets a device go a moment after its client left. Any other failure
                to open is reported at once.

Errors come the labgrid way: a resource that never becomes available is labgrid's own
NoResourceFoundError (the target waits for it before activating the driver); a board that does
not open is an ExecutionError whose text is zelport's reason and whose ``__cause__`` is the
:class:`zelport.Error`; a call on an inactive driver is labgrid's StateError.
"""

from __future__ import annotations

import contextlib
import ipaddress
import logging
import re
import time
from typing import Any, List, Optional, Tuple
from urllib.parse import urlsplit

try:
    import attr
    from labgrid.binding import BindingState, StateError  # type: ignore[import]
    from labgrid.driver.common import Driver  # type: ignore[import]
    from labgrid.driver.exception import ExecutionError  # type: ignore[import]
    from labgrid.factory import target_factory  # type: ignore[import]
    from labgrid.resource import NetworkSerialPort  # type: ignore[import]
    from labgrid.step import step  # type: ignore[import]
    from labgrid.util.proxy import proxymanager  # type: ignore[import]
except ImportError as missing:  # pragma: no cover - the message is the point
    raise ImportError(f"zelport.labgrid needs labgrid (Debian: python3-labgrid): {missing}") from missing

import zelport
from zelport import _opened
from zelport._open_reason import why_wont_open
from zelport.board import Board
from zelport.testing import register_board

__all__ = ["ZelportDriver", "location_of"]

# The line the library sets on every board's port, local or through RFC 2217.
_BOARD_SPEED = 115200
# A host name: letters, digits, '-', '_' and '.', so nothing in it can end the host early or add
# to the location.
_HOST_NAME = re.compile(r"[A-Za-z0-9_](?:[A-Za-z0-9_.-]*[A-Za-z0-9_])?")
# ser2net lets its device go a moment after its client left, so a board deactivated on one
# target and activated on another finds it busy for that moment; how long an activation waits
# for it unless the environment file says.
_BUSY_TIMEOUT_S = 5.0
# The board's properties that take a value (board.timeout_ms = 250): set on the driver, they go to
# the board, as reading them does.
_SETTABLE = frozenset(name for name, member in vars(Board).items()
                      if isinstance(member, property) and member.fset is not None)


def _host_part(host: Optional[str]) -> str:
    """The host as a location writes it; ValueError for anything but a name or an address."""
    if host:
        with contextlib.suppress(ValueError):
            if ":" not in host:
                return str(ipaddress.IPv4Address(host))
            if "%" not in host:  # a zone ("%eth0") has no place in a location
                return f"[{ipaddress.IPv6Address(host)}]"
        if _HOST_NAME.fullmatch(host):
            return host
    raise ValueError(f"host {host!r} is not a host name, an IPv4 address or an IPv6 address")


def _host_and_port(resource: Any) -> Tuple[str, int]:
    """A NetworkSerialPort's host and port as labgrid reads them: its host may carry a port
    ("lab-host-3:3001", "[fd00::7]:3001"), which then wins over the port attribute."""
    text = resource.host
    try:
        # urlsplit drops tabs and line ends, so text that holds any is refused before it.
        parts = urlsplit("//" + text) if isinstance(text, str) and text.isprintable() else None
        port = parts.port if parts is not None else None
    except ValueError:
        parts = None
    if parts is None or "@" in parts.netloc or parts.path or parts.query or parts.fragment or not parts.hostname:
        raise ValueError(f"host {text!r} is not a host name or an address (an IPv6 address in brackets)")
    return parts.hostname, resource.port if port is None else port


def location_of(resource: Any, tls: bool = False, host: Optional[str] = None, port: Optional[int] = None) -> str:
    """The zelport location of a labgrid serial port resource.

    A NetworkSerialPort's host and port are read from the resource as labgrid reads them, unless
    given (the driver gives those of labgrid's proxy, where there is one). A host that is not a
    plain name or address, a port outside 1 to 65535, an unknown protocol or a device path that
    is not one path raises ValueError: nothing from the environment file changes the location's
    form.

    >>> location_of(NetworkSerialPort(None, None, host="lab-host-3", port=3001, protocol="raw"))
    'socket://lab-host-3:3001'
    """
    if isinstance(resource, NetworkSerialPort):
        if host is None or port is None:
            host, port = _host_and_port(resource)
        schemes = {("raw", False): "socket", ("rfc2217", False): "rfc2217",
                   ("raw", True): "tls", ("rfc2217", True): "rfc2217+tls"}
        scheme = schemes.get((resource.protocol, tls))
        if scheme is None:
            raise ValueError(f"protocol {resource.protocol!r} is not one zelport speaks: \"raw\" or \"rfc2217\"")
        if isinstance(port, bool) or not isinstance(port, int) or not 0 < port < 65536:
            raise ValueError(f"port {port!r} is not a TCP port (1 to 65535)")
        return f"{scheme}://{_host_part(host)}:{port}"
    if tls:
        raise ValueError(f"tls is for a NetworkSerialPort; {type(resource).__name__} is a port on this machine")
    path = getattr(resource, "port", None)
    if not isinstance(path, str) or not path:
        raise ValueError(f"{type(resource).__name__} has no device path (a USBSerialPort has one once matched)")
    # One device path: no second location (';'), no scheme, nothing the open would strip.
    if ";" in path or "://" in path or path != path.strip() or not path.isprintable():
        raise ValueError(f"port {path!r} is not a device path")
    return path


@target_factory.reg_driver
@attr.s(eq=False)
class ZelportDriver(Driver):  # type: ignore[misc]
    """A zelport board on the target's serial port resource; see the module's text."""

    bindings = {"port": {"SerialPort", "NetworkSerialPort"}}

    tls: bool = attr.ib(default=False, validator=attr.validators.instance_of(bool))
    busy_timeout: float = attr.ib(default=_BUSY_TIMEOUT_S, converter=float)

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        self.logger = logging.getLogger(self.display_name)
        self._board: Optional[Board] = None
        if self.tls and not isinstance(self.port, NetworkSerialPort):
            raise ValueError(f"ZelportDriver: tls is for a NetworkSerialPort, not {type(self.port).__name__}")

    def _location(self) -> str:
        try:
            if isinstance(self.port, NetworkSerialPort):
                # Checked before labgrid's proxy is asked, so a malformed host never reaches ssh.
                location_of(self.port, self.tls)
                host, port = proxymanager.get_host_and_port(self.port)
                return location_of(self.port, self.tls, host, port)
            return location_of(self.port, self.tls)
        except ValueError as wrong:
            raise ExecutionError(f"{self.port.display_name}: {wrong}") from wrong

    @step(title="open", result=True)  # type: ignore[misc]
    def _open_board(self) -> str:
        location = self._location()
        if self.port.speed != _BOARD_SPEED:
            self.logger.warning("%s says speed %d; the board's line is %d 8N1, set by zelport",
                                self.port.display_name, self.port.speed, _BOARD_SPEED)
        deadline = time.monotonic() + self.busy_timeout
        while True:
            try:
                self._board = zelport.open(location)
                return location
            except zelport.Error as error:
                if not self._held_for_now(location, error) or time.monotonic() >= deadline:
                    raise ExecutionError(f"board at {location} did not open: {error}") from error
            time.sleep(0.05)

    @staticmethod
    def _held_for_now(location: str, error: zelport.Error) -> bool:
        # Four boards open is the library's limit, which no wait lifts.
        if _opened.open_count() >= 4:
            return False
        # Busy, or free again by the time the package looked for the reason: a client leaving.
        if isinstance(error, zelport.BoardBusyError):
            return True
        return isinstance(error, zelport.OpenFailedError) and why_wont_open(location) is None

    def _close_board(self) -> None:
        board = self._board
        if board is not None:
            try:
                board.close()
            except zelport.Error as error:
                raise ExecutionError(f"board at {board.location} did not close: {error}") from error
            self._board = None

    def on_activate(self) -> None:
        location = self._open_board()
        board = self._board
        assert board is not None
        try:
            # Which board this run has, in the run's log; and a board that answers.
            self.logger.info("board id %d, firmware 0x%03X at %s", board.board_id, board.firmware_version, location)
        except zelport.Error as error:
            with contextlib.suppress(zelport.Error):
                board.close()
            self._board = None
            raise ExecutionError(f"board at {location} opened but did not answer: {error}") from error

    def on_deactivate(self) -> None:
        self._close_board()

    @property
    @Driver.check_active  # type: ignore[misc]
    def board(self) -> Board:
        """The open :class:`zelport.Board`; labgrid's StateError while the driver is inactive."""
        assert self._board is not None
        register_board(self._board)  # the running test's, for its capture
        return self._board

    def __getattr__(self, name: str) -> Any:
        # Only the board's public names are passed on, so that hasattr() and attrs see an
        # ordinary object for everything else.
        if name.startswith("_") or not hasattr(Board, name):
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")
        if self.state is not BindingState.active or self._board is None:
            raise StateError(f"{self} has not been activated: {name} needs the open board")
        register_board(self._board)  # the running test's, for its capture
        return getattr(self._board, name)

    def __setattr__(self, name: str, value: Any) -> None:
        if name not in _SETTABLE:
            super().__setattr__(name, value)
            return
        # Kept on the driver, the value would hide the board's own and never reach the board.
        if self.state is not BindingState.active or self._board is None:
            raise StateError(f"{self} has not been activated: {name} needs the open board")
        register_board(self._board)
        setattr(self._board, name, value)

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | {name for name in dir(Board) if not name.startswith("_")})
