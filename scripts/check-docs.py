#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the documents say what the sources do.

Examples: a line `<!-- example: PATH -->` in a Markdown document is followed by a fenced block
that holds the file PATH (from the source root) exactly; `--fix` rewrites those blocks.
Bounds: the connect bound the README states is transports/tcp_socket.h's kConnectBoundMs.

check-docs.py [--fix] [SOURCE_DIR]
"""

import re
import sys
from pathlib import Path
from typing import List

DOCUMENTS = ["README.md", "docs/lab.md", "docs/README-windows.md.in", "python/README.md"]
EXAMPLE = re.compile(r"^<!-- example: (\S+) -->\n```(\w*)\n(.*?)^```\n", re.M | re.S)


def check_examples(root: Path, fix: bool) -> List[str]:
    failures = []
    for name in DOCUMENTS:
        path = root / name
        if not path.exists():
            continue
        text = path.read_text()

        def replace(match: "re.Match[str]") -> str:
            shown, language = match.group(3), match.group(2)
            source = root / match.group(1)
            if not source.exists():
                failures.append(f"{name}: the example {match.group(1)} does not exist")
                return match.group(0)
            actual = source.read_text()
            if shown != actual and not fix:
                failures.append(f"{name}: the block after <!-- example: {match.group(1)} --> differs from "
                                f"the file (scripts/check-docs.py --fix copies it)")
            return f"<!-- example: {match.group(1)} -->\n```{language}\n{actual}```\n"

        fixed = EXAMPLE.sub(replace, text)
        if fix and fixed != text:
            path.write_text(fixed)
    return failures


def check_bounds(root: Path) -> List[str]:
    """The connect bound the README states is the one the library and zelctl use."""
    header = (root / "transports/tcp_socket.h").read_text()
    bound_ms = int(re.search(r"kConnectBoundMs = (\d+);", header).group(1))
    failures = []
    for name in ("README.md",):
        text = (root / name).read_text()
        said = set(re.findall(r"goes nowhere fails the open with 2 within about (\d+) s", text))
        if said != {str(bound_ms // 1000)}:
            failures.append(f"{name}: states the connect bound as {sorted(said) or 'nothing'} s; "
                            f"transports/tcp_socket.h has {bound_ms} ms")
    return failures


def main() -> int:
    arguments = [a for a in sys.argv[1:] if a != "--fix"]
    fix = "--fix" in sys.argv[1:]
    root = Path(arguments[0]) if arguments else Path(__file__).resolve().parent.parent
    failures = check_examples(root, fix) + check_bounds(root)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
