# SPDX-License-Identifier: MIT
"""Runs a command with one zelsim board (every word holding its own address) listed in
ZELPORT_DEVICES, and ends with the command's exit code: with_board.py SCRIPT [ARGUMENTS...],
where SCRIPT is a Python script or a program."""

import subprocess
import sys

import support


def main() -> int:
    board = support.VirtualBoard("--pattern")
    try:
        support.list_boards(board)
        command = sys.argv[1:]
        if command[0].endswith(".py"):
            command.insert(0, sys.executable)
        return subprocess.run(command, timeout=120).returncode
    finally:
        board.close()


if __name__ == "__main__":
    sys.exit(main())
