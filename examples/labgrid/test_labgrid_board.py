# SPDX-License-Identifier: MIT
"""A board that labgrid hands to the tests: the environment file's target has a serial port
resource, and its ZelportDriver opens the zelport board there (docs/labgrid.md).

    LG_BOARD_PORT=/dev/ttyACM0 pytest --lg-env examples/labgrid/local.yaml examples/labgrid
"""

import pytest


@pytest.fixture(scope="module")
def board(target):
    """The target's board, once its port is there: labgrid waits for the resource (a
    USBSerialPort until the board is plugged in, a remote place's port until its exporter
    offers it), then the driver opens the board; the module's tests share it."""
    driver = target.get_driver("ZelportDriver", activate=False)
    target.await_resources([driver.port], timeout=30.0)
    target.activate(driver)
    yield driver
    target.deactivate(driver)


def test_identity(board):
    assert 0 <= board.board_id <= 3
    assert 0 < board.firmware_version <= 0x199


def test_memory_round_trip(board):
    board.write_words(0x0200, [0x1234, 0xABCD])
    assert board.read_words(0x0200, 2) == [0x1234, 0xABCD]


def test_the_board_is_where_the_environment_says(board):
    assert board.location == board.port.port
