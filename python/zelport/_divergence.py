# SPDX-License-Identifier: MIT
"""Replays that are running in this process, so that a call that fails because the run left the
capture raises ReplayDiverged, with where it left, in place of the timeout it caused."""

from __future__ import annotations

import threading
from typing import Callable, List, Optional


class ReplayDiverged(AssertionError):
    """The run sent a request the capture never saw; the message is zelsim's account."""


ReplayDiverged.__module__ = "zelport.testing"  # where users import it from


# Each running replay's account of its divergence: None while the run follows the capture.
_accounts: List[Callable[[], Optional[str]]] = []
_lock = threading.Lock()


def watch(account: Callable[[], Optional[str]]) -> None:
    with _lock:
        _accounts.append(account)


def forget(account: Callable[[], Optional[str]]) -> None:
    with _lock:
        if account in _accounts:
            _accounts.remove(account)


def account() -> Optional[str]:
    """The divergence of a running replay, or None."""
    with _lock:
        accounts = list(_accounts)
    for read in accounts:
        text = read()
        if text:
            return text
    return None


def raise_if_diverged(error: BaseException) -> None:
    """Raises ReplayDiverged from `error` when a running replay has left its capture."""
    text = account()
    if text:
        raise ReplayDiverged(text) from error
