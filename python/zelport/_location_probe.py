# SPDX-License-Identifier: MIT
"""Why a board on another machine would not open, found by looking at its location.

The library reports only that an open failed (code 2). For a network location the package then
connects itself, as the library did (running the TLS handshake for the TLS forms with the same
ZELPORT_TLS_* variables), and reads what the server says: ser2net turns a second client away with
a line of text ("Port already in use") and closes the connection.

The library gives up on a location within its bound (2 s); the look happens after that, so it
gets what is left of the bound, and at least a short floor, so that the whole open still fails
within about the bound the documents give. The name lookup is bounded too.
"""

from __future__ import annotations

import os
import socket
import ssl
import threading
import time
from typing import Any, List, Optional, Tuple

_SCHEMES = {"socket": False, "rfc2217": False, "tls": True, "rfc2217+tls": True}
OPEN_BOUND_S = 2.0  # the library's bound on reaching a location (transports/tcp_socket.h)
_FLOOR_S = 0.3  # the least the look gets, when the library used the whole bound
_VERDICT_WAIT_S = 1.0
_IN_USE = b"already in use"


def _parse(location: str) -> Optional[Tuple[str, int, bool, str]]:
    """(host, port, tls, "HOST:PORT") of a network location; None for anything else."""
    scheme, separator, rest = location.partition("://")
    if not separator or scheme.lower() not in _SCHEMES:
        return None
    if rest.startswith("["):
        host, _, after = rest[1:].partition("]")
        port_text = after[1:] if after.startswith(":") else ""
    else:
        host, _, port_text = rest.rpartition(":")
    if not host or not port_text.isdigit() or not 0 < int(port_text) < 65536:
        return None
    return host, int(port_text), _SCHEMES[scheme.lower()], rest


def _tls_context() -> ssl.SSLContext:
    context = ssl.create_default_context(cafile=os.environ.get("ZELPORT_TLS_CA") or None)
    certificate = os.environ.get("ZELPORT_TLS_CERT")
    if certificate:
        context.load_cert_chain(certificate, os.environ.get("ZELPORT_TLS_KEY") or None)
    return context


def _client_refused(address: str) -> str:
    if not os.environ.get("ZELPORT_TLS_CERT"):
        return ("no client certificate: the server requires one its CA signed "
                "(set ZELPORT_TLS_CERT and ZELPORT_TLS_KEY)")
    return (f"client certificate refused by the server at {address} "
            "(not signed by its CA, or its name is not admitted there)")


def _handshake_failure(error: Exception, address: str) -> str:
    text = str(error)
    if isinstance(error, ssl.SSLCertVerificationError):
        if "mismatch" in (error.verify_message or "") or "mismatch" in text:
            return "name mismatch: the server's certificate is for another host name"
        return ("untrusted certificate: the server's certificate is not signed by the CA in "
                "ZELPORT_TLS_CA (or the system's), or it has expired")
    if "WRONG_VERSION_NUMBER" in text or "record layer" in text:
        return f"handshake failed: the server at {address} does not speak TLS there (a plain port?)"
    if "CERTIFICATE_REQUIRED" in text or "UNKNOWN_CA" in text or "BAD_CERTIFICATE" in text:
        return _client_refused(address)
    if isinstance(error, (ssl.SSLError, OSError)) and ("EOF" in text or "reset" in text.lower()):
        return (f"handshake failed: the server at {address} closed the connection during the "
                "handshake (a plain port, or one busy with another client)")
    if isinstance(error, socket.timeout):
        return "handshake failed: no TLS answer in time (a plain port?)"
    return f"handshake failed ({address})"


def _connection_failure(error: OSError, address: str) -> str:
    """The system's reason a connection failed, in words: one line per reason it gives."""
    if isinstance(error, ConnectionRefusedError):
        return f"{address} refused the connection (nothing accepts connections on that port)"
    if isinstance(error, socket.gaierror):
        return f"cannot look up {address}: {error.strerror}"
    if isinstance(error, _LookupTimeout):
        return f"cannot look up {address} within {OPEN_BOUND_S:.0f} s"
    if isinstance(error, socket.timeout):
        return f"nothing answers at {address} within {OPEN_BOUND_S:.0f} s"
    return f"cannot connect to {address}: {error.strerror or error}"


class _LookupTimeout(socket.timeout):
    """The name lookup did not finish within the bound."""


class _Budget:
    """What is left of the open's bound, counted from when the open started."""

    def __init__(self, started: float) -> None:
        self._deadline = max(started + OPEN_BOUND_S, time.monotonic() + _FLOOR_S)

    def left(self) -> float:
        return max(0.01, self._deadline - time.monotonic())


def _look_up(host: str, port: int, budget: _Budget) -> List[Any]:
    """getaddrinfo within the budget: the system's resolver has no time limit of its own, so it
    runs on a thread of its own that is left behind when it takes too long."""
    found: List[Any] = []
    failure: List[OSError] = []

    def resolve() -> None:
        try:
            found.extend(socket.getaddrinfo(host, port, type=socket.SOCK_STREAM))
        except OSError as error:
            failure.append(error)

    worker = threading.Thread(target=resolve, name="zelport-lookup", daemon=True)
    worker.start()
    worker.join(budget.left())
    if failure:
        raise failure[0]
    if worker.is_alive():
        raise _LookupTimeout("the name lookup took too long")
    return found


def _connect(host: str, port: int, budget: _Budget) -> socket.socket:
    last: Optional[OSError] = None
    for family, kind, protocol, _, address in _look_up(host, port, budget):
        candidate = socket.socket(family, kind, protocol)
        try:
            candidate.settimeout(budget.left())
            candidate.connect(address)
            return candidate
        except OSError as error:
            candidate.close()
            last = error
    raise last or OSError(f"no address for {host}")


def why_location_wont_open(location: str, started: Optional[float] = None) -> Optional[str]:
    """The reason a network board would not open, or None (a device path, or a server that took
    the connection and said nothing). `started`: when the open that failed started (monotonic
    clock); the look takes what is left of the bound from then."""
    parsed = _parse(location)
    if parsed is None:
        return None
    host, port, tls, address = parsed
    budget = _Budget(time.monotonic() if started is None else started)
    try:
        connection = _connect(host, port, budget)
    except OSError as error:
        return _connection_failure(error, address)
    try:
        if tls:
            try:
                connection.settimeout(budget.left())
                connection = _tls_context().wrap_socket(connection, server_hostname=host)
            except (ssl.SSLError, OSError) as error:
                return _handshake_failure(error, address)
        heard, closed = b"", False
        deadline = time.monotonic() + min(_VERDICT_WAIT_S, budget.left())
        while len(heard) < 4096 and time.monotonic() < deadline:
            connection.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = connection.recv(512)
            except socket.timeout:
                break
            except (ssl.SSLError, OSError) as error:
                closed = True
                if tls and not heard:
                    return _handshake_failure(error, address) if "EOF" not in str(error) else _client_refused(address)
                break
            if not chunk:
                closed = True
                break
            heard += chunk
    finally:
        connection.close()
    if _IN_USE in heard:
        return f"in use by another client at {address}"
    if tls and closed and not heard:
        # A TLS 1.3 server checks the client's certificate after the handshake; ser2net closes
        # a session whose certificate it does not admit.
        return _client_refused(address)
    if closed:
        return f"the server at {address} closed the connection at once"
    if not tls and not heard and _speaks_tls(host, port, budget):
        return (f"handshake expected: the server at {address} speaks TLS "
                f"(use tls://{address} or rfc2217+tls://{address})")
    return None


def _speaks_tls(host: str, port: int, budget: _Budget) -> bool:
    """True when a TLS handshake on a fresh connection gets a TLS answer, whatever the
    certificates: a plain client was talking to a TLS port. Asked only of a server that stayed
    quiet to a plain client, after the open failed."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        with _connect(host, port, budget) as raw:
            raw.settimeout(budget.left())
            with context.wrap_socket(raw, server_hostname=host):
                return True
    except ssl.SSLError as error:
        return "WRONG_VERSION_NUMBER" not in str(error) and "record layer" not in str(error)
    except OSError:
        return False
