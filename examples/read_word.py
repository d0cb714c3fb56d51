# SPDX-License-Identifier: MIT
"""Opens the first board and reads the word at address 0x0100."""

import sys

import zelport


def main() -> int:
    try:
        with zelport.open(0) as board:
            word = board.read_word(0x0100)
    except zelport.Error as error:
        print(f"read failed: {error}", file=sys.stderr)
        return 1
    print(f"word at 0x0100: 0x{word:04X}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
