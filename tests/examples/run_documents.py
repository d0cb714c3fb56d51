#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the shell blocks of the documents as a reader would: with the built zelctl and zelsim on
PATH, against virtual boards (zelsim) and never the machine's own boards (ZELPORT_SCAN=0).

A shell block is a fenced block of a Markdown document whose language is a shell's (sh, bash,
console, bat, ...), or a .nf ... .fi block of a manual page. Each one runs, or is marked on the
line just before it with why it does not: `<!-- not run: REASON -->` in Markdown, `.\\" not run:
REASON` in a manual page (one that needs hardware, root, Windows, a lab server, or that installs
something). A block that is neither fails, and so does a mark that stands before no shell block.

A block runs in a folder of its own, holding links to the source tree's folders (for paths such as
examples/read_word.py), `read_word` and `my_program` (the built C example), and the files its
commands take as given (GIVEN). Its commands run one by one, each with bash; a command ending in
`&` runs in the background until the block ends, and its first line (zelsim's location) is where
the block's later commands find "the board". The names the documents give to boards and places
stand for the test's own (PLACEHOLDERS): /dev/pts/N and /dev/ttyACM0 are the block's board (the
zelsim it started, else one started for it), /dev/ttyACM1 a second board, rack1:3001 a zelsim on a
TCP port (what a ser2net raw accepter serves), port 5000 a free port, /tmp/ the block's folder.
A command passes when it exits 0, or as EXPECTED says where the document says what it prints;
one that runs until Ctrl-C (INTERRUPTED) gets SIGINT once it has printed its first line.

run_documents.py SOURCE_DIR ZELCTL ZELSIM READ_WORD [--no-python]
(--no-python: commands that run python3 are left to the plain build, for sanitized builds.)
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Dict, List, Optional, Tuple

DOCUMENTS = ["README.md", "CONTRIBUTING.md", "docs/*.md", "docs/*.md.in", "python/README.md", "abi/README.md",
             "tools/man/*.1"]
SHELL_LANGUAGES = {"sh", "bash", "shell", "console", "bat", "cmd", "powershell", "ps1"}
RUNNABLE_LANGUAGES = {"sh", "bash", "shell", "console"}
MARK_MD = re.compile(r"^<!-- not run: (.*?) ?-->$")
MARK_ROFF = re.compile(r"^\.\\\" not run: (.*)$")
FENCE = re.compile(r"^```(\S*)")

# What a command prints where the document says so: (exit status, pattern over stdout and stderr).
EXPECTED: Dict[str, Tuple[int, str]] = {
    "zelctl list": (0, r"^ +0 +1 +0x123 +/dev/pts/"),
    "zelctl info --json": (0, r'^\{"library": "\d+\.\d+\.\d+".*"boardId": 1'),
    "zelctl read 0x0100": (0, r"^0x0100: 0x0100$"),
    "zelctl dump memory.bin": (0, r"^dumped 9216 bytes"),
    "zelctl protect get 5": (0, r"^protect 5: (05 ){7}05$"),  # byte i of entry i is i (man zelsim)
    "zelctl --sim read 0x0100 8": (0, r"words 0100 0102 0104 0106"),  # each word holds its address
    "zelctl read-byte 0x0101": (0, r"^0x0101: 0xBE$"),  # the high byte of the word written before
    "ZELPORT_SCAN=0 ZELPORT_DEVICES=/dev/pts/7 ./read_word": (0, r"^word at 0x0000: 0x0000\n"),
    "ZELPORT_SCAN=0 ZELPORT_DEVICES=/dev/pts/5 python3 examples/read_word.py": (0, r"^word at 0x0100: 0x0100\n"),
    "ZELPORT_SCAN=0 ZELPORT_DEVICES=/dev/pts/5 ./my_program": (0, r"^word at 0x0000: 0x0000\n"),
    # A background command's first line: zelsim's location ("prints e.g. /dev/pts/5").
    "zelsim &": (0, r"^/dev/pts/\d+$"),
    "zelsim --pattern &": (0, r"^/dev/pts/\d+$"),
    "zelsim --listen 5000 &": (0, r"^socket://127\.0\.0\.1:\d+$"),
    "zelsim --control /tmp/board.ctl &": (0, r"^/dev/pts/\d+$"),
    "echo 'fault silent' > /tmp/board.ctl && head -n 1 /tmp/board.ctl.reply": (0, r"^ok"),
    "zelctl --port /dev/pts/5 read 0x0100": (1, r"error 10 \(ZEL_ERR_TIMEOUT_FATAL\): no answer in time"),
    "zelctl replay field.pcapng -- ./my_program args": (0, r"word at 0x0000: 0x0000\n(.|\n)*followed"),
    "tshark -X lua_script:tools/wireshark/zelport.lua -r /tmp/zel-1234.pcapng": (0, r"zelport \d+ READ_WORD answer"),
    "tshark -X lua_script:tools/wireshark/zelport.lua -r /tmp/remote.pcapng": (0, r"zelport \d+ READ_WORD answer"),
}
# Commands that serve or show until Ctrl-C: (exit status, pattern over what they said) then.
INTERRUPTED: Dict[str, Tuple[int, str]] = {
    "zelctl watch --interval 100": (0, r"MFR"),
    "zelsim --replay field.pcapng": (0, r"^/dev/pts/\d+\n(.|\n)*the run followed the capture"),
    "zelsim --replay field.pcapng --listen 0": (0, r"^socket://127\.0\.0\.1:\d+\n(.|\n)*the run followed the capture"),
}
# Files that commands take as given, made as a user would have made them (in the block's folder,
# against its board) before the block runs.
GIVEN = {
    "field.pcapng": "ZELPORT_TRACE=field.pcapng ./read_word",
    "zel-1234.pcapng": "ZELPORT_TRACE=zel-1234.pcapng ./read_word",
}
PLACEHOLDERS = [
    (re.compile(r"/dev/pts/\d+|/dev/ttyACM0"), "board"),
    (re.compile(r"/dev/ttyACM1"), "second"),
    (re.compile(r"rack1:3001"), "remote"),
    (re.compile(r"(?<=--listen )5000\b|(?<=:)5000\b"), "port"),
    (re.compile(r"/tmp/"), "folder"),
]
# What a block may wait on: a board's first line, a command to its end (only hangs reach these).
START_BOUND_S = 30
COMMAND_BOUND_S = 60


class Block:
    def __init__(self, document: str, line: int, language: str, text: str, mark: Optional[str]) -> None:
        self.document, self.line, self.language, self.text, self.mark = document, line, language, text, mark

    def where(self) -> str:
        return f"{self.document}:{self.line}"


def roff_text(line: str) -> str:
    for escape, plain in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\"), ("\\&", ""),
                          ("\\fB", ""), ("\\fI", ""), ("\\fR", ""), ("\\fP", "")):
        line = line.replace(escape, plain)
    return line.replace("\\\\", "\\")


def blocks_of(root: Path, name: str, failures: List[str]) -> List[Block]:
    """The shell blocks of one document, each with the mark just before it, if any. A mark that
    stands before no shell block, or gives no reason, fails."""
    lines = (root / name).read_text().split("\n")
    manual = name.endswith(".1")
    mark_pattern = MARK_ROFF if manual else MARK_MD
    marks = {i: m.group(1).strip() for i, line in enumerate(lines) if (m := mark_pattern.match(line))}
    found: List[Block] = []
    i = 0
    while i < len(lines):
        fence = None if manual else FENCE.match(lines[i].strip())
        if not (lines[i] == ".nf" if manual else fence):
            i += 1
            continue
        language = "sh" if manual else fence.group(1).lower()  # type: ignore[union-attr]
        start = i
        body: List[str] = []
        i += 1
        while i < len(lines) and not (lines[i] == ".fi" if manual else lines[i].strip().startswith("```")):
            if not (manual and lines[i].startswith(".")):
                body.append(roff_text(lines[i]) if manual else lines[i])
            i += 1
        i += 1
        if language in SHELL_LANGUAGES:
            mark = marks.pop(start - 1, None)
            found.append(Block(name, start + 1, language, "\n".join(body) + "\n", mark))
            if mark == "":
                failures.append(f"{name}:{start}: the 'not run' mark gives no reason")
    failures += [f"{name}:{line + 1}: a 'not run' mark stands before no shell block" for line in marks]
    return found


def commands_of(text: str) -> List[str]:
    """The block's commands: continued lines joined, comment lines dropped, trailing comments cut."""
    commands: List[str] = []
    pending = ""
    for line in text.split("\n"):
        if pending:
            line = pending + " " + line.strip()
            pending = ""
        if line.rstrip().endswith("\\"):
            pending = line.rstrip()[:-1].rstrip()
            continue
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        cut = re.search(r"\s#\s", stripped)
        if cut and stripped[:cut.start()].count("'") % 2 == 0 and stripped[:cut.start()].count('"') % 2 == 0:
            stripped = stripped[:cut.start()].rstrip()
        commands.append(stripped)
    return commands


def key(command: str) -> str:
    return " ".join(command.split())


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def first_line(path: Path, process: subprocess.Popen) -> Optional[str]:
    """The first line the process wrote to the file at path, once it is there; None when the
    process ended first or the bound passed."""
    deadline = time.monotonic() + START_BOUND_S
    while time.monotonic() < deadline:
        text = path.read_text(errors="replace") if path.exists() else ""
        if "\n" in text:
            return text.split("\n", 1)[0].strip()
        if process.poll() is not None:
            return None
        time.sleep(0.02)
    return None


def stop(process: subprocess.Popen, how: int = signal.SIGTERM) -> Optional[int]:
    if process.poll() is None:
        try:
            os.killpg(process.pid, how)
        except ProcessLookupError:
            pass
    try:
        return process.wait(timeout=COMMAND_BOUND_S)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return None


class BlockRun:
    """One block's folder, boards and background commands."""

    def __init__(self, block: Block, folder: Path, programs: Dict[str, str], root: Path) -> None:
        self.block, self.folder, self.programs = block, folder, programs
        self.background: List[subprocess.Popen] = []
        self.places: Dict[str, str] = {"folder": str(folder) + "/"}
        self.said: List[str] = []
        folder.mkdir()
        bin_folder = folder / ".bin"
        bin_folder.mkdir()
        for name in ("zelctl", "zelsim"):
            (bin_folder / name).symlink_to(programs[name])
        for name in ("read_word", "my_program"):
            (folder / name).symlink_to(programs["read_word"])
        for entry in root.iterdir():
            if entry.is_dir() and not entry.name.startswith(".") and entry.name != "build":
                (folder / entry.name).symlink_to(entry)
        environment = {k: v for k, v in os.environ.items() if not k.startswith("ZELPORT_")}
        if "ZELPORT_LIBRARY" in os.environ:
            environment["ZELPORT_LIBRARY"] = os.environ["ZELPORT_LIBRARY"]
        environment.update(PATH=f"{bin_folder}:{os.environ.get('PATH', '/usr/bin:/bin')}", HOME=str(folder),
                           ZELPORT_SCAN="0")
        self.environment = environment

    def start(self, command: str, name: str) -> Tuple[subprocess.Popen, Optional[str], Path]:
        """A command in the background in a process group of its own; its first line."""
        out = self.folder / f".{name}.out"
        process = subprocess.Popen(["bash", "-c", command], cwd=self.folder, env=self.environment,
                                   stdin=subprocess.DEVNULL, stdout=out.open("wb"),
                                   stderr=(self.folder / f".{name}.err").open("wb"), start_new_session=True)
        self.background.append(process)
        return process, first_line(out, process), out

    def place(self, name: str) -> str:
        if name in self.places:
            return self.places[name]
        if name == "port":
            self.places[name] = str(free_port())
        else:
            arguments = "--listen 0" if name == "remote" else ""
            _, location, _ = self.start(f"exec zelsim {arguments}", f"zelsim-{name}")
            if not location:
                raise RuntimeError(f"zelsim for {name} did not start")
            self.places[name] = location.split("://", 1)[1] if name == "remote" else location
        return self.places[name]

    def put_in(self, command: str) -> str:
        for pattern, name in PLACEHOLDERS:
            if pattern.search(command):
                command = pattern.sub(lambda _: self.place(name), command)
        return command

    def run(self, no_python: bool) -> List[str]:
        failures: List[str] = []
        where = self.block.where()
        commands = commands_of(self.block.text)
        missing = sorted({word for c in commands for word in [first_program(c)]
                          if word in ("tshark", "openssl") and shutil.which(word) is None})
        if missing:
            self.said.append(f"{where}: skipped, {' and '.join(missing)} not installed")
            return []
        if no_python and any(first_program(c) == "python3" for c in commands):
            self.said.append(f"{where}: left to the plain build (it runs python3)")
            return []
        self.environment["ZELPORT_DEVICES"] = self.place("board")
        for file, making in GIVEN.items():
            if file in self.block.text:
                made = subprocess.run(["bash", "-c", making], cwd=self.folder, env=self.environment,
                                      capture_output=True, timeout=COMMAND_BOUND_S)
                if made.returncode != 0:
                    return [f"{where}: making {file} ({making}) failed: {made.stderr!r}"]
        for index, written in enumerate(commands):
            command = self.put_in(written)
            said = f"{where}: {written}"
            if command.endswith("&") and not command.endswith("&&"):
                process, line, _ = self.start(command[:-1].rstrip(), f"background-{index}")
                pattern = EXPECTED.get(key(written), (0, ""))[1]
                if line is None or not re.search(pattern, line):
                    failures.append(f"{said}: in the background, its first line was {line!r} (expected "
                                    f"/{pattern}/; exit {process.poll()})")
                    break
                if first_program(written) == "zelsim":
                    self.places["board"] = line
                self.said.append(f"{said}  (in the background: {line})")
                continue
            if key(written) in INTERRUPTED:
                process, line, out = self.start(command, f"interrupted-{index}")
                status = stop(process, signal.SIGINT) if line is not None else stop(process, signal.SIGKILL)
                self.background.remove(process)
                output = out.read_text(errors="replace") + (self.folder / f".interrupted-{index}.err").read_text(
                    errors="replace")
                expected, pattern = INTERRUPTED[key(written)]
                if line is None or status != expected or not re.search(pattern, output, re.M):
                    failures.append(f"{said}: exit {status} after Ctrl-C (expected {expected}), said {output!r} "
                                    f"(expected /{pattern}/)")
                else:
                    self.said.append(f"{said}  (Ctrl-C after {line!r}: exit {status})")
                continue
            result = subprocess.run(["bash", "-c", command], cwd=self.folder, env=self.environment,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=COMMAND_BOUND_S)
            output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
            status, pattern = EXPECTED.get(key(written), (0, ""))
            if result.returncode != status or not re.search(pattern, output, re.M):
                failures.append(f"{said}: exit {result.returncode} (expected {status}), said {output!r}"
                                + (f" (expected /{pattern}/)" if pattern else ""))
                break
            self.said.append(f"{said}  ({output.strip().splitlines()[0][:60] if output.strip() else 'nothing'})")
        return failures

    def close(self) -> None:
        for process in self.background:
            stop(process)


def first_program(command: str) -> str:
    """The program a command starts: its first word after any VARIABLE=value."""
    for word in command.split():
        if "=" not in word:
            return word
    return ""


def main() -> int:
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    no_python = "--no-python" in sys.argv
    root = Path(arguments[0]).resolve()
    programs = {"zelctl": arguments[1], "zelsim": arguments[2], "read_word": arguments[3]}
    failures: List[str] = []
    blocks: List[Block] = []
    for pattern in DOCUMENTS:
        for path in sorted(root.glob(pattern)):
            blocks += blocks_of(root, str(path.relative_to(root)), failures)
    to_run: List[Block] = []
    for block in blocks:
        if block.mark is not None:
            print(f"{block.where()}: not run: {block.mark}")
        elif block.language not in RUNNABLE_LANGUAGES:
            failures.append(f"{block.where()}: a {block.language} block cannot run here: mark it "
                            f"(<!-- not run: REASON -->)")
        else:
            to_run.append(block)
    if not to_run:
        failures.append("no block was run: this test shows nothing")

    ran = {key(c) for block in to_run for c in commands_of(block.text)}
    for table in (EXPECTED, INTERRUPTED):
        failures += [f"run_documents.py names {c!r}, which no document runs" for c in table if c not in ran]

    with tempfile.TemporaryDirectory(prefix="zelport-documents-") as scratch:
        runs = [BlockRun(block, Path(scratch) / f"block-{i}", programs, root) for i, block in enumerate(to_run)]

        def run(block_run: BlockRun) -> List[str]:
            try:
                return block_run.run(no_python)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                return [f"{block_run.block.where()}: {error}"]
            finally:
                block_run.close()

        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(run, runs))
        for block_run, block_failures in zip(runs, results):
            for line in block_run.said:
                print(line)
            failures += block_failures
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(to_run)} blocks run, {len(blocks) - len(to_run)} marked not run; "
          f"{'failed' if failures else 'all passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
