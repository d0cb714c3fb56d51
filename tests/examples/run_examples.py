#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every program in examples/ as a user would: against a zelsim board listed in
ZELPORT_DEVICES, and with no board at all, checking what each prints and its exit status.

run_examples.py ZELSIM EXAMPLES_DIR NAME=PROGRAM... (a .py example runs with this interpreter)
"""

import os
import re
import subprocess
import sys
from pathlib import Path

# What each example prints: (with the board, on stdout), (without one, on stderr). The board is
# zelsim's default: every word holds its own address, board id 1, firmware 0x123.
EXPECTED = {
    "read_word.c": (r"^word at 0x0000: 0x0000\n$",
                    r"^no board: error 1, ZEL_ERR_NO_BOARD: no board with that index is present\n$"),
    "read_board.cpp": (r"^board 0: id 1, firmware 0x123\nwords at 0x0100: 0100 0102 0104 0106\n"
                       r"protect entry 0: 00 00 \.\.\. 00\nsnapshot: MFR 0x[0-9A-F]{16}\n"
                       r"reading 0x0101: ZEL_ERR_INVALID_ARG \(invalid argument.*\)\n$",
                       r"ZEL_ERR_NO_BOARD"),
    "read_word.py": (r"^word at 0x0100: 0x0100\n$", r"^read failed: .*ZEL_ERR_NO_BOARD.*\n$"),
}


def run(program: str, devices: str) -> subprocess.CompletedProcess:
    command = [sys.executable, program] if program.endswith(".py") else [program]
    environment = dict(os.environ, ZELPORT_SCAN="0", ZELPORT_DEVICES=devices)
    return subprocess.run(command, env=environment, capture_output=True, text=True, timeout=120)


def main() -> int:
    zelsim, examples = sys.argv[1], Path(sys.argv[2])
    programs = dict(argument.split("=", 1) for argument in sys.argv[3:])
    shipped = sorted(p.name for p in examples.iterdir() if p.suffix in (".c", ".cpp", ".py"))
    failures = [f"{name}: no expected output in run_examples.py" for name in shipped if name not in EXPECTED]
    failures += [f"{name}: not given to run_examples.py" for name in shipped if name not in programs]

    board = subprocess.Popen([zelsim], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert board.stdout is not None
        location = board.stdout.readline().strip()
        if not location:
            return print(f"zelsim did not start: {board.communicate(timeout=30)[1]}") or 1
        for name, program in sorted(programs.items()):
            if program == "-":
                print(f"{name}: left to the plain build")
                continue
            with_board, without_board = EXPECTED[name]
            for devices, status, stream, pattern in ((location, 0, "stdout", with_board),
                                                     ("", 1, "stderr", without_board)):
                result = run(program, devices)
                said = getattr(result, stream)
                where = "with the board" if devices else "without a board"
                if result.returncode != status or not re.search(pattern, said) or "(null)" in said:
                    failures.append(f"{name} {where}: exit {result.returncode} (expected {status}), "
                                    f"{stream} {said!r} (expected /{pattern}/), stderr {result.stderr!r}")
                else:
                    print(f"{name} {where}: {said.strip()!r}")
    finally:
        board.terminate()
        board.communicate(timeout=30)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
