# SPDX-License-Identifier: MIT
"""Argument checks made in Python before any call, so a mistake is named by its rule."""

from __future__ import annotations

import operator
from typing import Any, Iterable

MEMORY_END = 0x2400  # the chip's memory is 0x0000 to 0x23FF
MEMORY_BYTES = MEMORY_END
RESET_ADDRESS = 0x3F00
IDENTITY_ADDRESS = 0x3F02
PROTECT_ENTRIES = 64
PROTECT_BYTES = 8


def integer(name: str, value: Any) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def in_range(name: str, value: Any, low: int, high: int) -> int:
    number = integer(name, value)
    if not low <= number <= high:
        raise ValueError(f"{name} {number} is outside {low} to {high}")
    return number


def byte_string(name: str, value: Any) -> bytes:
    if isinstance(value, (str, int)):
        raise TypeError(f"{name} must be bytes-like, not {type(value).__name__}")
    try:
        return memoryview(value).tobytes()
    except TypeError:
        raise TypeError(f"{name} must be bytes-like, not {type(value).__name__}") from None


def word_address(value: Any, also: Iterable[int] = ()) -> int:
    """An even address in the chip's memory, or one of the special addresses in `also`."""
    address = integer("address", value)
    also = tuple(also)
    if address in also:
        return address
    if not 0 <= address < MEMORY_END:
        extra = "".join(f" or {special:#06x}" for special in also)
        raise ValueError(f"address {address:#06x} is outside the memory 0x0000 to 0x23FF{extra}")
    if address % 2:
        raise ValueError(f"address {address:#06x} is odd: a word starts at an even address")
    return address


def byte_address(value: Any, also: Iterable[int] = ()) -> int:
    address = integer("address", value)
    if address in tuple(also) or 0 <= address < MEMORY_END:
        return address
    extra = "".join(f" or {special:#06x}" for special in also)
    raise ValueError(f"address {address:#06x} is outside the memory 0x0000 to 0x23FF{extra}")


def block(address: int, byte_count: int) -> None:
    """A block of whole words that ends at or before the end of memory."""
    if byte_count % 2:
        raise ValueError(f"a block is whole words of 2 bytes, not {byte_count} bytes")
    if address + byte_count > MEMORY_END:
        raise ValueError(
            f"a block of {byte_count // 2} words at {address:#06x} runs past the end of memory (0x2400)"
        )


def protect_index(value: Any) -> int:
    index = integer("index", value)
    if index < 0:
        raise ValueError(f"protect index {index} is negative: entries are 0 to 63")
    if index >= PROTECT_ENTRIES:
        raise ValueError(f"protect index {index} is above 63: entries are 0 to 63")
    return index
