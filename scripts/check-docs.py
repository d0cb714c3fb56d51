#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the documents say what the sources do.

Examples: a line `<!-- example: PATH -->` in a Markdown document is followed by a fenced block
that holds the file PATH (from the source root) exactly; `--fix` rewrites those blocks.
Bounds: the connect bound the README states is transports/tcp_socket.h's kConnectBoundMs.
Programs (with --zelctl and --zelsim): what `zelctl --help` and `zelsim --help` list, drawn from
the programs' own tables, is what their manual pages and zelctl's bash completion list: the
same options, commands and environment variables. Environment: every variable the library reads
(a "ZELPORT_..." literal in its sources) is named in the README, CONTRIBUTING.md, zelctl --help
and man zelctl; no document names a ZELPORT_ variable that nothing reads or sets. Locations:
every scheme the library parses (transports/location.cpp) is named in zelctl --help, man zelctl,
the README and the zip's README. Layout: every folder the build adds is a row of the README's
layout table, and every component folder is in CONTRIBUTING.md's layer map.

check-docs.py [--fix] [SOURCE_DIR] [--zelctl PATH] [--zelsim PATH]
"""

import re
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Set

DOCUMENTS = ["README.md", "docs/lab.md", "docs/labgrid.md", "docs/README-windows.md.in", "python/README.md"]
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


LIBRARY_DIRS = ["api", "discovery", "serial", "transports", "sockets", "capture", "protocol"]
SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".py")


def quoted_variables(folders: List[Path]) -> Set[str]:
    """Every "ZELPORT_NAME" string literal (the whole literal) in the sources under folders."""
    found: Set[str] = set()
    for folder in folders:
        for path in folder.rglob("*"):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                found |= set(re.findall(r"[\"'](ZELPORT_[A-Z0-9_]+)[\"']", path.read_text(errors="replace")))
    return found


def library_variables(root: Path) -> Set[str]:
    return quoted_variables([root / d for d in LIBRARY_DIRS])


def build_variables(root: Path) -> Set[str]:
    """The CMake options and cache variables (-DZELPORT_...)."""
    found: Set[str] = set()
    for path in [root / "CMakeLists.txt", *root.rglob("*.cmake"), *root.rglob("CMakeLists.txt")]:
        if "build" in path.relative_to(root).parts[:1]:
            continue
        found |= set(re.findall(r"(?:option|set)\((ZELPORT_[A-Z0-9_]+)", path.read_text(errors="replace")))
    return found


def man_section(text: str, name: str) -> str:
    match = re.search(r"^\.SH " + re.escape(name) + r"\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    return match.group(1) if match else ""


def man_options(section: str) -> Set[str]:
    """Options a manual page's OPTIONS section lists: the tags of its .TP entries."""
    options: Set[str] = set()
    for line in section.splitlines():
        if re.match(r"^\.B[IR]? ", line):
            options |= {o.replace("\\-", "-") for o in re.findall(r"(?:\\-){1,2}[a-zA-Z][\w\\-]*", line)}
    return options


def help_section(text: str, title: str) -> List[str]:
    """The rows of a --help section ("options ...:" up to the blank line): their first words."""
    lines = text.split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith(title)), None)
    if start is None:
        return []
    rows = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        if re.match(r"^  \S", line):
            rows.append(line.strip())
    return rows


def help_options(rows: List[str]) -> Set[str]:
    options: Set[str] = set()
    for row in rows:
        options |= set(re.findall(r"(?:^|, )(--?[a-zA-Z][\w-]*)", row))
    return options


def run_help(program: str) -> str:
    return subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60).stdout


def compare(what: str, sets: Dict[str, Set[str]]) -> List[str]:
    failures = []
    names = list(sets)
    for name in names[1:]:
        missing, extra = sets[names[0]] - sets[name], sets[name] - sets[names[0]]
        if missing:
            failures.append(f"{what}: {name} lacks {sorted(missing)} that {names[0]} lists")
        if extra:
            failures.append(f"{what}: {name} lists {sorted(extra)} that {names[0]} does not")
    return failures


def check_zelctl(root: Path, zelctl: str) -> List[str]:
    failures = []
    text = run_help(zelctl)
    man = (root / "tools/man/zelctl.1").read_text()
    completion = (root / "tools/completion/zelctl.bash").read_text()

    options = help_options(help_section(text, "options"))
    completion_options = set(re.search(r'local options="([^"]*)"', completion).group(1).split())
    failures += compare("zelctl options", {"zelctl --help": options,
                                           "man zelctl": man_options(man_section(man, "OPTIONS")),
                                           "the bash completion": completion_options})
    # The options that take a value, which the completion skips over when it looks for the command.
    valued = {o for row in help_section(text, "options")
              for o in re.findall(r"(--[\w-]+) [A-Z]", row)}
    skipped = set(re.search(r"\n\s*(--port[^)]*)\) \(\(i\+\+\)\)", completion).group(1).replace("|", " ").split())
    failures += compare("zelctl options with a value", {"zelctl --help": valued, "the bash completion": skipped})

    commands = {row.split()[0] for row in help_section(text, "commands")}
    man_commands = {m.strip('"').split()[0] for m in
                    re.findall(r"^\.BI? (\"[^\"]+\"|\S+)", man_section(man, "COMMANDS"), re.M)}
    completion_commands = set(re.search(r'local commands="([^"]*)"', completion).group(1).split())
    failures += compare("zelctl commands", {"zelctl --help": commands, "man zelctl": man_commands,
                                            "the bash completion": completion_commands})

    environment = {row.split()[0] for row in help_section(text, "environment")}
    man_environment = set(re.findall(r"(?<![A-Z0-9_])(ZELPORT_[A-Z0-9_]+|NO_COLOR|TERM|PATH)(?![A-Z0-9_])",
                                     re.sub(r"\\f[BIRP]", " ",
                                            "\n".join(l for l in man_section(man, "ENVIRONMENT").splitlines()
                                                      if l.startswith(".B")))))
    failures += compare("zelctl environment", {"zelctl --help": environment, "man zelctl": man_environment})
    for variable in sorted(library_variables(root) - environment):
        failures.append(f"zelctl --help does not name {variable}, which the library reads")

    for scheme in location_schemes(root):
        for name, said in (("zelctl --help", text), ("man zelctl", man.replace("\\-", "-"))):
            if scheme + "://" not in said:
                failures.append(f"{name} does not name the location form {scheme}://")
    return failures


def location_schemes(root: Path) -> List[str]:
    return sorted(set(re.findall(r'SameLetters\(scheme, "([^"]+)"\)',
                                 (root / "transports/location.cpp").read_text())))


def check_zelsim(root: Path, zelsim: str) -> List[str]:
    text = run_help(zelsim)
    man = (root / "tools/man/zelsim.1").read_text()
    return compare("zelsim options", {"zelsim --help": help_options(help_section(text, "Options")),
                                      "man zelsim": man_options(man_section(man, "OPTIONS"))})


def check_environment(root: Path) -> List[str]:
    failures = []
    library = library_variables(root)
    for name in ("README.md", "CONTRIBUTING.md", "tools/man/zelctl.1"):
        text = (root / name).read_text()
        for variable in sorted(library):
            if variable not in text:
                failures.append(f"{name} does not name {variable}, which the library reads")
    known = library | quoted_variables([root / "tools", root / "python", root / "sim", root / "tests",
                                        root / "bench"]) | build_variables(root)
    for name in DOCUMENTS + ["CONTRIBUTING.md", "tools/man/zelctl.1", "tools/man/zelsim.1"]:
        path = root / name
        if not path.exists():
            continue
        for variable in sorted(set(re.findall(r"ZELPORT_[A-Z0-9_]*[A-Z0-9]", path.read_text()))):
            if variable not in known and not any(k.startswith(variable + "_") for k in known):
                failures.append(f"{name} names {variable}, which nothing reads or sets")
    for scheme in location_schemes(root):
        for name in ("README.md", "docs/README-windows.md.in"):
            if scheme + "://" not in (root / name).read_text():
                failures.append(f"{name} does not name the location form {scheme}://")
    return failures


def check_layout(root: Path) -> List[str]:
    """Every folder the build adds is a row of the README's layout table, and every one that
    builds a component (zel_add_component) is in CONTRIBUTING.md's layer map."""
    top = (root / "CMakeLists.txt").read_text()
    built = {f.split("/")[0] for f in re.findall(r"^\s*add_subdirectory\(([\w/]+)\)", top, re.M)}
    components = {f for f in built if "zel_add_component(" in (root / f / "CMakeLists.txt").read_text()}
    readme = (root / "README.md").read_text()
    table = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", readme, re.M | re.S)
    rows = set()
    for first_cell in re.findall(r"^\| ([^|]+) \|", table.group(1) if table else "", re.M):
        rows |= set(re.findall(r"`([\w]+)/`", first_cell))
    contributing = (root / "CONTRIBUTING.md").read_text()
    layers = re.search(r"^## Layers\n.*?^```\n(.*?)^```", contributing, re.M | re.S)
    mapped = set(re.findall(r"^(\w+)/ ", layers.group(1) if layers else "", re.M))
    failures = [f"README.md: the layout table has no row for {f}/" for f in sorted(built - rows)]
    failures += [f"CONTRIBUTING.md: the layer map does not list {f}/" for f in sorted(components - mapped)]
    return failures


def main() -> int:
    arguments = sys.argv[1:]
    fix = "--fix" in arguments
    programs = {}
    for flag in ("--zelctl", "--zelsim"):
        if flag in arguments:
            at = arguments.index(flag)
            programs[flag] = arguments[at + 1]
            del arguments[at:at + 2]
    arguments = [a for a in arguments if a != "--fix"]
    root = Path(arguments[0]) if arguments else Path(__file__).resolve().parent.parent
    failures = (check_examples(root, fix) + check_bounds(root) + check_environment(root) +
                check_layout(root))
    if "--zelctl" in programs:
        failures += check_zelctl(root, programs["--zelctl"])
    if "--zelsim" in programs:
        failures += check_zelsim(root, programs["--zelsim"])
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
