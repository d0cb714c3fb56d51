#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that a capture holds a whole session: every block whole up to the file's end, REQUESTS
packets to the board, and an answer for each in the bytes from the board.

Usage: trace_records_check.py CAPTURE REQUESTS. Prints what it found; exit status 1 when the
capture is short or broken."""
import struct
import sys

ENHANCED_PACKET = 6
FLAG_INBOUND, FLAG_OUTBOUND = 1, 2
STX, ETX = 0x02, 0x03
RESPONSE_HEADER = 7  # STX, command, sequence (2), device status, body length (2)


def packets(data):
    """(flags, wire bytes) of every packet; raises ValueError at a cut or broken block."""
    at = 0
    while at < len(data):
        if len(data) - at < 12:
            raise ValueError(f"a block cut short at byte {at}")
        kind, length = struct.unpack_from("<II", data, at)
        if length < 12 or length % 4 or at + length > len(data):
            raise ValueError(f"a block of {length} bytes at byte {at} runs past the end ({len(data)})")
        if struct.unpack_from("<I", data, at + length - 4)[0] != length:
            raise ValueError(f"the block at byte {at} does not end with its length")
        if kind == ENHANCED_PACKET:
            captured = struct.unpack_from("<I", data, at + 20)[0]
            body = data[at + 28 : at + 28 + captured]
            options_at = at + 28 + (captured + 3) // 4 * 4
            flags = 0
            while options_at + 4 <= at + length - 4:
                code, size = struct.unpack_from("<HH", data, options_at)
                if code == 0:
                    break
                if code == 2:
                    flags = struct.unpack_from("<I", data, options_at + 4)[0]
                options_at += 4 + (size + 3) // 4 * 4
            tag_at = 0  # exported-PDU tags come before the wire bytes
            while True:
                tag, size = struct.unpack_from(">HH", body, tag_at)
                tag_at += 4 + (size + 3) // 4 * 4
                if tag == 0:
                    break
            yield flags & 3, body[tag_at:]
        at += length


def answers(stream):
    """How many whole answer frames the bytes from the board hold; raises ValueError when they do
    not end on a frame's end."""
    count, at = 0, 0
    while at < len(stream):
        if stream[at] != STX or len(stream) - at < RESPONSE_HEADER:
            raise ValueError(f"the bytes from the board break off or go astray at {at} of {len(stream)}")
        size = RESPONSE_HEADER + struct.unpack_from(">H", stream, at + 5)[0] + 1
        if at + size > len(stream) or stream[at + size - 1] != ETX:
            raise ValueError(f"the last answer is cut short ({len(stream) - at} of {size} bytes)")
        at += size
        count += 1
    return count


def main():
    path, requests = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as capture:
        data = capture.read()
    try:
        sent = 0
        received = bytearray()
        for flags, wire in packets(data):
            if flags == FLAG_OUTBOUND:
                sent += 1
            elif flags == FLAG_INBOUND:
                received += wire
        answered = answers(bytes(received))
    except ValueError as broken:
        print(f"{path}: {broken}")
        return 1
    print(f"{path}: {sent} requests, {answered} answers, {requests} made")
    return 0 if sent == requests and answered == requests else 1


if __name__ == "__main__":
    sys.exit(main())
