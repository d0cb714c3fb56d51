# SPDX-License-Identifier: MIT
"""The slots of a production station, side by side.

Four virtual boards (fresh for each test; -o zel_board_scope=session shares them):
    pytest -p zelport.pytest_plugin examples/test_bench/test_station_bench.py
The station's real boards, by index or location:
    pytest examples/test_bench --zel-board-list 0,1,/dev/ttyACM2,/dev/ttyACM3
"""

import pytest


@pytest.mark.zel_boards(4)
def test_every_slot_answers(zel_boards):
    assert len(zel_boards) == 4
    for board in zel_boards:
        assert 0 < board.firmware_version <= 0x199


@pytest.mark.zel_boards(2)
def test_slots_keep_apart(zel_boards):
    for slot, board in enumerate(zel_boards):
        board.write_word(0x0200, 0xA000 + slot)
    assert [board.read_word(0x0200) for board in zel_boards] == [0xA000, 0xA001]
