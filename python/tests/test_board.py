# SPDX-License-Identifier: MIT
"""The package over the real library and one zelsim board: finding, opening, memory, protect
table, settings and threads."""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest

import support  # noqa: F401 - sets up the library, zelsim and the import path first
import zelport

READ_DATA, WRITE_DATA = 0x21, 0x22


def setUpModule() -> None:
    global sim
    # --pattern: every memory word holds its own address.
    sim = support.VirtualBoard("--pattern", "--board-id", "2", "--firmware-version", "123")
    support.list_boards(sim)


def tearDownModule() -> None:
    sim.close()


class FindingAndOpening(unittest.TestCase):
    def test_count_search_version(self) -> None:
        self.assertEqual(zelport.version(), "1.0.0")
        self.assertEqual(zelport.count(), 1)
        self.assertEqual(zelport.search(), [2])
        with zelport.open():
            self.assertEqual(zelport.search(), ["port could not be opened"])

    def test_boards_give_index_id_and_the_listed_location(self) -> None:
        self.assertEqual(zelport.boards(), [zelport.BoardInfo(0, 2, sim.path, None)])
        second = support.VirtualBoard("--board-id", "3")
        try:
            support.list_boards(sim, second)
            with zelport.open(0):
                found = zelport.boards()
            self.assertEqual([(board.index, board.id, board.location) for board in found],
                             [(0, None, sim.path), (1, 3, second.path)])
            self.assertIn("ZEL_ERR_OPEN_FAILED", found[0].problem)
            self.assertIsNone(found[1].problem)
        finally:
            support.list_boards(sim)
            second.close()

    def test_five_boards_are_more_than_the_library_serves(self) -> None:
        extra = [support.VirtualBoard() for _ in range(4)]
        try:
            support.list_boards(sim, *extra)
            self.assertEqual(zelport.count(), 5)
            self.assertEqual(zelport.search(), ["not searched: five or more boards are present"] * 4)
        finally:
            support.list_boards(sim)
            for board in extra:
                board.close()

    def test_context_manager_closes_and_close_is_safe_twice(self) -> None:
        with zelport.open(0) as board:
            self.assertEqual(board.firmware_version, 0x123)
            self.assertEqual(board.board_id, 2)
            self.assertFalse(board.closed)
        self.assertTrue(board.closed)
        board.close()
        with self.assertRaisesRegex(ValueError, "closed"):
            board.read_word(0)
        # The port is free again.
        zelport.open(0).close()


class Memory(unittest.TestCase):
    def setUp(self) -> None:
        sim.command("clear-script")
        self.board = zelport.open()
        self.addCleanup(self.board.close)

    def test_words_and_bytes(self) -> None:
        board = self.board
        sim.command("set-word 0x0100 0x1234")
        self.assertEqual(board.read_word(0x0100), 0x1234)
        self.assertEqual((board.read_byte(0x0100), board.read_byte(0x0101)), (0x34, 0x12))
        self.assertEqual(board.read_word(0x3F02) & 3, 2)
        self.assertEqual(board.read_byte(0x3F02) & 3, 2)
        board.write_word(0x0200, 0xBEEF)
        self.assertEqual(sim.command("word 0x0200"), str(0xBEEF))
        board.write_byte(0x0201, 0x5A)
        self.assertEqual(board.read_word(0x0200), 0x5AEF)
        board.write_byte(0x0200, 0x01)
        self.assertEqual(sim.command("word 0x0200"), str(0x5A01))
        before = int(sim.command("resets"))
        board.reset()
        self.assertEqual(int(sim.command("resets")), before + 1)

    def test_blocks_split_into_exchanges_of_384_words(self) -> None:
        board = self.board
        data = os.urandom(2 * 1000)
        sim.requests()
        board.write_bytes(0x0100, data)
        self.assertEqual(sim.requests(), [WRITE_DATA] * 3)  # 384 + 384 + 232 words
        # The words on both sides of each seam landed where they belong.
        for word in (383, 384, 767, 768, 999):
            expected = int.from_bytes(data[2 * word:2 * word + 2], "little")
            self.assertEqual(int(sim.command(f"word {0x0100 + 2 * word}")), expected, word)
        self.assertEqual(board.read_bytes(0x0100, 2000), data)
        self.assertEqual(sim.requests(), [READ_DATA] * 3)
        self.assertEqual(board.read_bytes(0x0100, 768), data[:768])
        self.assertEqual(sim.requests(), [READ_DATA])
        self.assertEqual(board.read_bytes(0x23FE, 2), (0x23FE).to_bytes(2, "little"))
        self.assertEqual(board.read_bytes(0x0000, 0), b"")
        self.assertEqual(sim.requests(), [READ_DATA])

        memory = board.dump()
        self.assertEqual(len(memory), 9216)
        self.assertEqual(sim.requests(), [READ_DATA] * 12)  # 4608 words = 12 x 384
        self.assertEqual(memory[0x0100:0x0100 + 2000], data)
        changed = bytes(reversed(memory))
        board.load(changed)
        self.assertEqual(board.dump(), changed)
        board.load(memory)

    def test_words_and_bytes_read_as_they_are_written(self) -> None:
        board = self.board
        board.write_words(0x0300, [0xBEEF, 0x1234])
        self.assertEqual(board.read_words(0x0300, 2), [0xBEEF, 0x1234])
        self.assertEqual(board.read_bytes(0x0300, 4), bytes.fromhex("efbe3412"))
        board.write_bytes(0x0300, bytearray(b"\x01\x02\x03\x04"))
        self.assertEqual(board.read_words(0x0300, 2), [0x0201, 0x0403])
        board.write_words(0x0300, ())
        self.assertEqual(board.read_words(0x0300, 0), [])

    def test_old_read_and_write_still_work_and_warn(self) -> None:
        sim.command("set-word 0x0100 0x0100")
        with self.assertWarnsRegex(DeprecationWarning, "read_bytes"):
            self.assertEqual(self.board.read(0x0100, 1), (0x0100).to_bytes(2, "little"))
        with self.assertWarnsRegex(DeprecationWarning, "write_bytes"):
            self.board.write(0x0100, bytes(2))
        self.assertEqual(self.board.read_word(0x0100), 0)

    def test_protect_table(self) -> None:
        entry = bytes.fromhex("0011223344556677")
        self.board.set_protect(63, entry)
        self.assertEqual(sim.command("protect 63"), entry.hex())
        self.assertEqual(self.board.protect(63), entry)

    def test_refused_arguments_name_the_rule_and_send_nothing(self) -> None:
        board = self.board
        cases = [
            (lambda: board.read_word(0x0101), ValueError, "odd"),
            (lambda: board.read_word(0x2400), ValueError, "outside the memory"),
            (lambda: board.write_word(0x3F02, 1), ValueError, "outside the memory"),
            (lambda: board.write_word(0x0100, 0x10000), ValueError, "value 65536 is outside 0 to 65535"),
            (lambda: board.write_byte(0x3F03, 1), ValueError, "outside the memory"),
            (lambda: board.read_bytes(0x23FE, 4), ValueError, "runs past the end"),
            (lambda: board.read_bytes(0x0000, 3), ValueError, "whole words"),
            (lambda: board.read_bytes(0x0000, -2), ValueError, "length -2 is negative"),
            (lambda: board.read_words(0x23FE, 2), ValueError, "runs past the end"),
            (lambda: board.read_words(0x0000, -1), ValueError, "count -1 is negative"),
            (lambda: board.write_bytes(0x0000, b"abc"), ValueError, "whole words"),
            (lambda: board.write_bytes(0x0000, "text"), TypeError, "bytes-like"),
            (lambda: board.write_bytes(0x0000, [1, 2]), TypeError, "bytes-like"),
            (lambda: board.write_words(0x0000, b"ab"), TypeError, "write_bytes takes bytes"),
            (lambda: board.write_words(0x0000, [1, 0x10000]), ValueError, r"words\[1\] 65536"),
            (lambda: board.write_words(0x0000, [1.0]), TypeError, "integer"),
            (lambda: board.load(bytes(100)), ValueError, "9216 bytes, not 100"),
            (lambda: board.protect(64), ValueError, "above 63"),
            (lambda: board.set_protect(0, bytes(7)), ValueError, "8 bytes, not 7"),
            (lambda: board.read_word(1.5), TypeError, "integer"),
            (lambda: board.start_auto_transfer(801), ValueError, "interval 801 is outside 8 to 800"),
            (lambda: board.set_pause(101, 0), ValueError, "wait_ms 101"),
            (lambda: zelport.open(-1), ValueError, "negative"),
        ]
        sim.requests()
        for run, kind, words in cases:
            with self.subTest(words):
                with self.assertRaisesRegex(kind, words):
                    run()
        self.assertEqual(sim.requests(), [])

    def test_settings(self) -> None:
        self.assertEqual(self.board.timeout_ms, 1000)
        self.board.timeout_ms = 30000
        self.assertEqual(self.board.timeout_ms, 30000)
        self.board.set_pause(1, 100)
        self.assertEqual(self.board.read_word(0x0000), int(sim.command("word 0")))

    def test_threads_sharing_a_board_take_turns(self) -> None:
        # Unserialised, the two threads' requests would meet in the library's one pending
        # exchange and fail (sequence or communication errors); the lock makes them take turns.
        failures: list = []

        def work(address: int) -> None:
            try:
                for value in range(60):
                    self.board.write_word(address, value)
                    if self.board.read_word(address) != value:
                        failures.append((address, value))
                    self.board.read_bytes(0x1000, 800)
            except Exception as error:  # reported below, not lost in the thread
                failures.append(error)

        threads = [threading.Thread(target=work, args=(address,)) for address in (0x0300, 0x0302)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


class Typing(unittest.TestCase):
    def setUp(self) -> None:
        # Not a skip: the typed interface is a promise, and CI installs python3-mypy to keep it.
        self.assertIsNotNone(importlib.util.find_spec("mypy"),
                             "mypy is needed to check the typed interface (Debian: python3-mypy)")

    def test_the_package_passes_mypy_strict(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            checked = subprocess.run(
                [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir",
                 os.path.join(folder, "cache"), "-p", "zelport"],
                capture_output=True, text=True, env={**os.environ, "MYPYPATH": str(support.PYTHON_DIR)},
                cwd=str(support.PYTHON_DIR))
        self.assertEqual(checked.stdout, "")

    def test_mypy_refuses_what_the_methods_do_not_take(self) -> None:
        script = textwrap.dedent("""\
            import zelport
            board = zelport.open()
            board.write_bytes(0, b"ab")
            board.write_bytes(0, memoryview(bytearray(2)))
            board.write_words(0, [1, 2])
            words: list[int] = board.read_words(0, 2)
            data: bytes = board.read_bytes(0, 4)
            board.write_bytes(0, "text")
            board.write_bytes(0, [1, 2])
            board.write_words(0, 1)
            board.set_protect(0, "0011223344556677")
            text: str = board.read_bytes(0, 4)
            """)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "uses.py")
            with open(path, "w") as file:
                file.write(script)
            checked = subprocess.run(
                [sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir", os.path.join(folder, "cache"),
                 path], capture_output=True, text=True, env={**os.environ, "MYPYPATH": str(support.PYTHON_DIR)})
        flagged = sorted({int(line.split(":")[1]) for line in checked.stdout.splitlines() if ": error:" in line})
        self.assertEqual(flagged, [8, 9, 10, 11, 12], checked.stdout)


if __name__ == "__main__":
    unittest.main()
