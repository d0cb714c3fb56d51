# SPDX-License-Identifier: MIT
"""The package installs without a package index, and `cmake --install` places it so that it
finds the installed library by itself."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import support

SCRIPT = "import zelport, zelport._library as l; print(l.library._name, zelport.version())"


def run(*command: str, **options) -> subprocess.CompletedProcess:
    done = subprocess.run(command, capture_output=True, text=True, timeout=600, **options)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    return done


class Install(unittest.TestCase):
    def setUp(self) -> None:
        self.folder = Path(tempfile.mkdtemp(prefix="zelport-python-install-"))
        self.addCleanup(shutil.rmtree, self.folder)

    def test_pip_installs_offline(self) -> None:
        # pip builds in the source folder, so it builds a copy and leaves the tree clean.
        source = self.folder / "source"
        shutil.copytree(support.PYTHON_DIR, source, ignore=shutil.ignore_patterns("build", "*.egg-info"))
        target = self.folder / "site"
        run(sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet",
            "--target", str(target), str(source))
        self.assertTrue((target / "zelport" / "py.typed").is_file())
        environment = dict(os.environ, PYTHONPATH=str(target))
        done = run(sys.executable, "-c", SCRIPT, env=environment, cwd=self.folder)
        self.assertEqual(done.stdout.split()[1], "1.0.0")
        self.assert_pytest_finds_the_plugin(environment)

    def test_cmake_install_places_the_package_beside_the_library(self) -> None:
        prefix = self.folder / "prefix"
        run("cmake", "--install", str(support.BUILD_DIR), "--prefix", str(prefix))
        package = prefix / os.environ.get("ZELPORT_PYTHON_INSTALL_DIR", "lib/python3/dist-packages") / "zelport"
        self.assertTrue((package / "py.typed").is_file())
        environment = dict(os.environ, PYTHONPATH=str(package.parent))
        environment.pop("ZELPORT_LIBRARY")
        done = run(sys.executable, "-c", SCRIPT, env=environment, cwd=self.folder)
        loaded, version = done.stdout.split()
        self.assertEqual(version, "1.0.0")
        libdir = (prefix / os.environ.get("ZELPORT_INSTALL_LIBDIR", "lib")).resolve()
        self.assertEqual(Path(loaded).resolve().parent, libdir)
        # The events library is linked beside the package the same way (loaded on first use).
        beside = (package / "libzelport-events.so.1").resolve(strict=True)
        self.assertEqual(beside, (libdir / "libzelport-events.so.1").resolve(strict=True))
        self.assert_pytest_finds_the_plugin(environment)

    def assert_pytest_finds_the_plugin(self, environment: "dict[str, str]") -> None:
        # Through the pytest11 entry point of the installed metadata: no -p.
        done = run(sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "--help", env=environment, cwd=self.folder)
        self.assertIn("--zel-board=INDEX", done.stdout)
        self.assertIn("--zel-trace=DIR", done.stdout)


if __name__ == "__main__":
    unittest.main()
