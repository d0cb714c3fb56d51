"""Runs a command with one zelsim board (every word holding its own address) listed in
ZELPORT_DEVICES, and ends with the command's exit code: with_board.py SCRIPT [ARGUMENTS...]."""

import subprocess
import sys

import support


def main() -> int:
    board = support.VirtualBoard("--pattern")
    try:
        support.list_boards(board)
        return subprocess.run([sys.executable, *sys.argv[1:]], timeout=120).returncode
    finally:
        board.close()


if __name__ == "__main__":
    sys.exit(main())
