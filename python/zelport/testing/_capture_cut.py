# SPDX-License-Identifier: MIT
"""A stretch of time cut out of a wire capture, as a capture of its own.

The library writes one pcapng section per file: a section header, one interface per board opened,
and packets (and interface statistics) stamped in nanoseconds since 1970, little-endian. A cut
keeps the header and every interface, so that packet interface numbers stay right, and the
packets and statistics stamped within the stretch.
"""

from __future__ import annotations

import os
import struct
import time

_SECTION_HEADER = 0x0A0D0D0A
_INTERFACE = 0x00000001
_STATISTICS = 0x00000005
_PACKET = 0x00000006
_LITTLE_ENDIAN_MAGIC = bytes.fromhex("4d3c2b1a")


def settled(path: str, quiet_s: float = 0.05, bound_s: float = 1.0) -> None:
    """Waits until `path` stops growing for `quiet_s` (the library's writer thread catches up
    within milliseconds), at most `bound_s`."""
    deadline = time.monotonic() + bound_s
    size = -1
    while time.monotonic() < deadline:
        now = os.path.getsize(path) if os.path.exists(path) else -1
        if now == size:
            return
        size = now
        time.sleep(quiet_s)


def cut(source: str, target: str, start_ns: int, end_ns: int) -> int:
    """Writes to `target` the part of capture `source` stamped from start_ns to end_ns; returns
    how many packets it holds (0: nothing is written)."""
    with open(source, "rb") as file:
        data = file.read()
    if data[8:12] != _LITTLE_ENDIAN_MAGIC:
        return 0
    kept = bytearray()
    packets = 0
    offset = 0
    while offset + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, offset)
        if length < 12 or offset + length > len(data):
            break  # the block the writer is still writing
        block = data[offset:offset + length]
        if kind in (_SECTION_HEADER, _INTERFACE):
            kept += block
        elif kind in (_PACKET, _STATISTICS) and length >= 20:
            high, low = struct.unpack_from("<II", block, 12)
            if start_ns <= (high << 32 | low) <= end_ns:
                kept += block
                packets += kind == _PACKET
        offset += length
    if packets:
        with open(target, "wb") as file:
            file.write(kept)
    return packets
