"""An installed tree works on its own: the program runs and finds its popup module."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from bench import Bench

BIN = os.environ.get("TOLVEX_BIN", "")
SOURCE = os.environ.get("TOLVEX_SOURCE", "")
BUILD = os.path.dirname(os.path.dirname(os.path.abspath(BIN))) if BIN else ""
CACHE = os.path.join(BUILD, "CMakeCache.txt")
MODULE = "tolvex-storage-popup.so"

if not (BIN and os.path.isfile(CACHE) and shutil.which("cmake")):
    print("skipped: TOLVEX_BIN is not <build>/bin/tolvex-storage of a CMake build",
          file=sys.stderr)
    sys.exit(77)


def cache_value(name, default):
    with open(CACHE) as f:
        for line in f:
            m = re.match(r"%s:[A-Z]+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if m:
                return m.group(1)
    return default


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="tolvex-install-")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + r.stdout + r.stderr)
        cls.bin = os.path.join(cls.prefix, cache_value("CMAKE_INSTALL_BINDIR", "bin"),
                               "tolvex-storage")
        cls.module = os.path.join(cls.prefix, cache_value("CMAKE_INSTALL_LIBDIR", "lib"),
                                  "tolvex-storage", MODULE)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_installed_binary_prints_the_version_of_the_build(self):
        built = subprocess.run([BIN, "--version"], capture_output=True, timeout=10)
        r = subprocess.run([self.bin, "--version"], capture_output=True, timeout=10)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertRegex(r.stdout, rb"^tolvex-storage \S+\n$")
        self.assertEqual(r.stdout, built.stdout)

    def test_module_is_installed_as_a_shared_object(self):
        self.assertTrue(self.module.startswith(os.path.join(self.prefix, "lib") + os.sep),
                        self.module)
        with open(self.module, "rb") as f:
            header = f.read(18)
        self.assertEqual(header[:4], b"\x7fELF")
        self.assertEqual(int.from_bytes(header[16:18], "little"), 3)  # ET_DYN

    def test_sample_theme_is_installed_with_the_docs(self):
        # GNUInstallDirs leaves the cached DOCDIR empty unless it is set.
        docdir = cache_value("CMAKE_INSTALL_DOCDIR", "") or "share/doc/tolvex-storage"
        installed = os.path.join(self.prefix, docdir, "examples", "theme.css")
        self.assertTrue(installed.startswith(
            os.path.join(self.prefix, "share", "doc", "tolvex-storage") + os.sep), installed)
        with open(installed, "rb") as f:
            text = f.read()
        if SOURCE:
            with open(os.path.join(SOURCE, "examples", "theme.css"), "rb") as f:
                self.assertEqual(text, f.read())
        self.assertIn(b".storage-popup-menu", text)

    def menu_without_display(self, binary):
        """`menu` in gui mode with a position, no display, no bus."""
        b = Bench(self, bus=False)
        cfg = b.write_config({"mode": "gui"})
        r = subprocess.run([binary, "--config", cfg, "--x", "1", "--y", "1", "menu"],
                           env=b.env, cwd=b.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=20)
        return r.returncode, r.stderr.decode(errors="replace")

    def test_installed_gui_menu_reaches_gtk_in_the_module(self):
        status, err = self.menu_without_display(self.bin)
        self.assertIn("gtk init failed", err)
        self.assertNotIn(MODULE, err)
        self.assertEqual(status, 1, err)

    def test_binary_moved_away_from_its_tree_reports_the_missing_module(self):
        # The same binary without the module beside it: proves the check above
        # tells a found module from a missing one.
        lone = tempfile.mkdtemp(prefix="tolvex-lone-")
        self.addCleanup(shutil.rmtree, lone, True)
        os.mkdir(os.path.join(lone, "bin"))
        moved = shutil.copy2(self.bin, os.path.join(lone, "bin"))
        status, err = self.menu_without_display(moved)
        self.assertIn(MODULE, err)
        self.assertNotIn("gtk init failed", err)
        self.assertEqual(status, 1, err)


if __name__ == "__main__":
    unittest.main()
