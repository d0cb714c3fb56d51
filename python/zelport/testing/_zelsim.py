# SPDX-License-Identifier: MIT
"""zelsim as a child process: finding the program, its first lines (the board's location and the
control port's address), its standard error, and line commands over its control port."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys
import threading
from pathlib import Path
from typing import Callable, List, Optional, Sequence

_PROGRAM = "zelsim.exe" if sys.platform == "win32" else "zelsim"

Listener = Callable[[str], None]


class ControlError(RuntimeError):
    """zelsim refused a control command; the message is zelsim's own reply after "error"."""

    def __init__(self, command: str, reply: str) -> None:
        super().__init__(reply)
        self.command = command
        self.reply = reply


def find_zelsim(explicit: Optional[str] = None) -> str:
    """The zelsim program: `explicit`, then $ZELSIM, then PATH, then the zip's bin folder."""
    if explicit:
        return _runnable(explicit, "zelsim=")
    if os.environ.get("ZELSIM"):
        return _runnable(os.environ["ZELSIM"], "ZELSIM=")
    found = shutil.which("zelsim")
    if not found:
        # The Windows zip: python\zelport\testing\ beside bin\zelsim.exe.
        beside = Path(__file__).resolve().parents[3] / "bin" / _PROGRAM
        found = str(beside) if beside.is_file() else None
    if not found:
        raise FileNotFoundError("zelsim was not found: pass zelsim=PATH, set ZELSIM, or put it on PATH")
    return found


def _runnable(path: str, named_by: str) -> str:
    """`path`, when it is a program this process may run; else an error that says who named it."""
    if not os.path.isfile(path):
        what = "a folder" if os.path.isdir(path) else "no file"
        raise FileNotFoundError(f"{named_by}{path} names {what}: point it at the zelsim program, or leave it "
                                "unset to find zelsim on PATH")
    if not os.access(path, os.X_OK):
        raise PermissionError(f"{named_by}{path} names a file this user may not run (not executable)")
    return path


class ZelsimProcess:
    """A running zelsim: its location, its control port (when asked for) and what it said on
    standard error, read as it comes so that the pipe never fills."""

    def __init__(self, arguments: Sequence[str], zelsim: Optional[str] = None, control: bool = True) -> None:
        command = [find_zelsim(zelsim), *arguments]
        if control:
            command += ["--control-port", "127.0.0.1:0"]
        self._process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
        assert self._process.stdout is not None and self._process.stderr is not None
        self._said: List[str] = []
        self._said_lock = threading.Lock()
        self._listeners: List[Listener] = []
        self._stderr_reader = threading.Thread(target=self._read_stderr, name="zelsim-stderr", daemon=True)
        self._stderr_reader.start()
        self.location = self._process.stdout.readline().strip()
        self.control_address = self._process.stdout.readline().strip() if control and self.location else ""
        if not self.location or (control and not self.control_address):
            self._process.wait(timeout=30)
            self._stderr_reader.join(timeout=30)
            self._process.stdout.close()
            raise RuntimeError(self.stderr().strip() or f"zelsim did not start (exit status {self._process.returncode})")
        self._control: Optional[socket.socket] = None
        self._control_lock = threading.Lock()
        self._replies = b""

    # Standard error.

    def _read_stderr(self) -> None:
        assert self._process.stderr is not None
        for line in self._process.stderr:
            with self._said_lock:
                self._said.append(line)
                listeners = list(self._listeners)
            for listener in listeners:
                listener(line.rstrip("\n"))
        self._process.stderr.close()

    def on_stderr_line(self, listener: Listener) -> None:
        with self._said_lock:
            self._listeners.append(listener)

    def stderr(self) -> str:
        """What zelsim wrote on standard error so far."""
        with self._said_lock:
            return "".join(self._said)

    # The control port.

    def command(self, line: str, timeout: Optional[float] = 30.0) -> str:
        """Runs one control command; returns what follows "ok", or raises ControlError with
        zelsim's reply. The bound only catches a zelsim that stopped answering."""
        with self._control_lock:
            if self._control is None:
                host, _, port = self.control_address.rpartition(":")
                self._control = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
            self._control.settimeout(timeout)
            self._control.sendall(line.encode() + b"\n")
            while b"\n" not in self._replies:
                chunk = self._control.recv(4096)
                if not chunk:
                    raise ControlError(line, "zelsim closed its control port")
                self._replies += chunk
            reply, _, self._replies = self._replies.partition(b"\n")
        text = reply.decode(errors="replace").strip()
        if text == "ok":
            return ""
        if text.startswith("ok "):
            return text[3:]
        raise ControlError(line, text[6:] if text.startswith("error ") else text)

    # Life.

    @property
    def returncode(self) -> Optional[int]:
        return self._process.poll()

    def stop(self) -> int:
        """Stops zelsim (SIGTERM, or its Windows equivalent) and returns its exit status."""
        with self._control_lock:
            if self._control is not None:
                self._control.close()
                self._control = None
        if self._process.poll() is None:
            self._process.terminate()
        try:
            status = self._process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self._process.kill()
            status = self._process.wait(timeout=30)
        self._stderr_reader.join(timeout=30)
        if self._process.stdout is not None:
            self._process.stdout.close()
        return status

