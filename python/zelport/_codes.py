# SPDX-License-Identifier: MIT
# Written by scripts/python-codes.py from include/zelport.h; change the header, not this file.
"""The library's error codes: each one's constant name and one-line meaning."""

from typing import Dict, Tuple

ZEL_OK = 0
ZEL_ERR_NO_BOARD = 1
ZEL_ERR_OPEN_FAILED = 2
ZEL_ERR_NOT_OPEN = 3
ZEL_ERR_INVALID_ARG = 4
ZEL_ERR_COMM = 6
ZEL_ERR_AUTO_RUNNING = 7
ZEL_ERR_AUTO_STOPPED = 8
ZEL_ERR_TIMEOUT = 9
ZEL_ERR_TIMEOUT_FATAL = 10
ZEL_ERR_LINK_LOST = 11
ZEL_ERR_BAD_FIRMWARE = 12
ZEL_ERR_SEQUENCE = 13
ZEL_ERR_NOT_CALLED = 99

# code: (constant name, meaning)
CODES: Dict[int, Tuple[str, str]] = {
    0: ("ZEL_OK", "success"),
    1: ("ZEL_ERR_NO_BOARD", "no board with that index is present"),
    2: ("ZEL_ERR_OPEN_FAILED", "the board's port could not be opened (it is busy, missing or not permitted), or four boards are open"),
    3: ("ZEL_ERR_NOT_OPEN", "the handle is not open"),
    4: ("ZEL_ERR_INVALID_ARG", "invalid argument: a bad handle, a NULL buffer or a value out of range"),
    6: ("ZEL_ERR_COMM", "the board refused or gave a wrong answer, or no snapshot is ready yet"),
    7: ("ZEL_ERR_AUTO_RUNNING", "auto transfer is already running"),
    8: ("ZEL_ERR_AUTO_STOPPED", "auto transfer is not running"),
    9: ("ZEL_ERR_TIMEOUT", "no answer in time; the board is link-lost now: close it and open it again"),
    10: ("ZEL_ERR_TIMEOUT_FATAL", "no answer in time, and none to the recovery either: close the board and open it again"),
    11: ("ZEL_ERR_LINK_LOST", "the link is lost (no answer earlier, or the board went away): close the board and open it again"),
    12: ("ZEL_ERR_BAD_FIRMWARE", "the board's firmware version is 0 or above 0x199"),
    13: ("ZEL_ERR_SEQUENCE", "the answer belonged to another request (its sequence number differs)"),
    99: ("ZEL_ERR_NOT_CALLED", "no function has been called since the library was loaded"),
}
