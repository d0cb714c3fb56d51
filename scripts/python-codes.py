#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes python/zelport/_codes.py from the error codes and the name table of include/zelport.h,
so that the Python package names codes exactly as the header does.

    scripts/python-codes.py            rewrites the module
    scripts/python-codes.py --check    fails when the module differs from what it would write
"""

import re
import sys
from pathlib import Path
from typing import Dict, List, Tuple

SOURCE = Path(__file__).resolve().parent.parent
HEADER = SOURCE / "include" / "zelport.h"
MODULE = SOURCE / "python" / "zelport" / "_codes.py"

_DEFINE = re.compile(r"^#define (ZEL_(?:OK|ERR_\w+)) (\d+)u\b", re.MULTILINE)
# A meaning may be split into adjacent literals ("a " "b"), as clang-format breaks long lines.
_ENTRY = re.compile(r'\{(ZEL_\w+), "(ZEL_\w+)",\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}')
_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def codes(header: str) -> List[Tuple[int, str, str]]:
    """(code, name, meaning) for every code the header defines, in the order of its table."""
    defined: Dict[str, int] = {name: int(value) for name, value in _DEFINE.findall(header)}
    table = _ENTRY.findall(header)
    problems = [f"{macro} is listed as {name}" for macro, name, _ in table if macro != name]
    listed = {macro for macro, _, _ in table}
    problems += [f"{name} has no entry in the table" for name in defined if name not in listed]
    problems += [f"{macro} is not a defined code" for macro in listed if macro not in defined]
    if problems or not table:
        raise SystemExit(f"{HEADER}: " + ("; ".join(problems) or "no error-name table found"))
    return [(defined[name], name, "".join(_LITERAL.findall(meaning))) for _, name, meaning in table]


def module(header: str) -> str:
    lines = [
        "# SPDX-License-Identifier: MIT",
        "# Written by scripts/python-codes.py from include/zelport.h; change the header, not this file.",
        '"""The library\'s error codes: each one\'s constant name and one-line meaning."""',
        "",
        "from typing import Dict, Tuple",
        "",
    ]
    table = codes(header)
    lines += [f"{name} = {code}" for code, name, _ in table]
    lines += ["", "# code: (constant name, meaning)", "CODES: Dict[int, Tuple[str, str]] = {"]
    lines += [f'    {code}: ("{name}", "{meaning}"),' for code, name, meaning in table]
    lines += ["}", ""]
    return "\n".join(lines)


def main() -> int:
    text = module(HEADER.read_text(encoding="utf-8"))
    if sys.argv[1:] == ["--check"]:
        if MODULE.read_text(encoding="utf-8") != text:
            print(f"{MODULE} is out of date: run scripts/python-codes.py", file=sys.stderr)
            return 1
        return 0
    MODULE.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
