# SPDX-License-Identifier: MIT
"""How the package finds the library, and what it says when it cannot."""

from __future__ import annotations

import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import support

BUILT_LIBRARY = os.environ["ZELPORT_LIBRARY"]


def import_zelport(package_parent: Path, library: "str | None") -> subprocess.CompletedProcess:
    environment = dict(os.environ, PYTHONPATH=str(package_parent))
    environment.pop("ZELPORT_LIBRARY", None)
    if library is not None:
        environment["ZELPORT_LIBRARY"] = library
    script = "import zelport, zelport._library as l; print(l.library._name, zelport.version())"
    return subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True,
                          timeout=60)


class Loading(unittest.TestCase):
    def test_explicit_library_is_loaded(self) -> None:
        done = import_zelport(support.PYTHON_DIR, BUILT_LIBRARY)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), [BUILT_LIBRARY, "1.0.0"])

    def test_import_error_names_what_was_tried(self) -> None:
        libc = ctypes.util.find_library("c")
        cases = [
            ("/nowhere/libzelport.so.1", ["ZELPORT_LIBRARY=/nowhere/libzelport.so.1", "no such file"]),
            (libc, [f"ZELPORT_LIBRARY={libc} is not a zelport library", "ZelGetVersion", "ZelGetFirmwareVersion"]),
        ]
        for library, phrases in cases:
            with self.subTest(library=library):
                done = import_zelport(support.PYTHON_DIR, library)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("ImportError", done.stderr)
                for phrase in phrases:
                    self.assertIn(phrase, done.stderr)

    def test_library_beside_the_package_then_the_system_loader(self) -> None:
        folder = Path(tempfile.mkdtemp(prefix="zelport-python-"))
        self.addCleanup(shutil.rmtree, folder)
        package = folder / "zelport"
        shutil.copytree(support.PYTHON_DIR / "zelport", package)

        # Nothing beside the package: the system loader is next. Whether it finds a library
        # depends on the machine (the Debian package libzelport1 puts one there), so both
        # outcomes are checked for what they say.
        done = import_zelport(folder, None)
        if system_has_the_library():
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.split()[0], "libzelport.so.1", "loaded by the system loader")
        else:
            self.assertNotEqual(done.returncode, 0)
            self.assertIn(f"beside the package: {package / 'libzelport.so.1'} (no such file)", done.stderr)
            self.assertIn("the system loader: libzelport.so.1", done.stderr)

        (package / "libzelport.so.1").symlink_to(BUILT_LIBRARY)
        done = import_zelport(folder, None)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), [str(package / "libzelport.so.1"), "1.0.0"])


def system_has_the_library() -> bool:
    """True when the system loader finds a libzelport.so.1 of its own (a system-wide install)."""
    probe = "import ctypes, sys\ntry:\n    ctypes.CDLL('libzelport.so.1')\nexcept OSError:\n    sys.exit(1)"
    return subprocess.run([sys.executable, "-c", probe], timeout=60).returncode == 0

if __name__ == "__main__":
    unittest.main()
