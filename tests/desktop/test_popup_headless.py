"""The popup where it cannot open (no display, no module), and the GTK module
staying out of every other command."""

import os
import shutil
import subprocess
import unittest

import desktop
from bench import Bench

FAILED_NOTE = ["--app-name=tolvex-storage", "-u", "critical", "tolvex-storage",
               "cannot open the storage menu"]


class PopupWithoutDisplay(unittest.TestCase):
    def setUp(self):
        self.bench = Bench(self, fixture="sample.json")
        self.env = desktop.client_env(base=self.bench.env)  # neither DISPLAY nor WAYLAND_DISPLAY
        self.config = self.bench.write_config({"mode": "gui"})

    def test_no_display_message_notification_status_1(self):
        # A broken theme beside the config proves no theme is read first.
        with open(os.path.join(os.path.dirname(self.config), "theme.css"), "w") as f:
            f.write("@@@ not css")
        r = self.bench.run("--config", self.config, "menu", "--x", "10", "--y", "10",
                           env=self.env, timeout=30)
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, b"tolvex-storage: gtk init failed: Failed to initialize GTK\n")
        self.assertEqual(r.stdout, b"")
        self.assertEqual(self.bench.programs.wait_runs("notify-send", timeout=30)[0]["argv"],
                         FAILED_NOTE)

    def test_missing_module_is_reported_like_a_gtk_failure(self):
        # The program looks for its module beside its own location only.
        bin_dir = os.path.join(self.bench.dir, "elsewhere", "bin")
        os.makedirs(bin_dir)
        binary = shutil.copy(self.bench.binary(), bin_dir)
        r = subprocess.run([binary, "--config", self.config, "menu", "--x", "10", "--y", "10"],
                           env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        expected = os.path.join(bin_dir, "../lib/tolvex-storage/tolvex-storage-popup.so")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), "tolvex-storage: %s: cannot open shared object file: "
                                            "No such file or directory\n" % expected)
        self.assertEqual(self.bench.programs.wait_runs("notify-send", timeout=30)[0]["argv"],
                         FAILED_NOTE)


class NoGtkElsewhere(unittest.TestCase):
    def test_program_links_no_gtk(self):
        out = subprocess.run(["ldd", Bench.binary()], stdout=subprocess.PIPE, check=True).stdout
        self.assertNotIn(b"libgtk", out)
        self.assertNotIn(b"libgdk", out)

    def test_watch_maps_no_gtk(self):
        b = Bench(self, fixture="sample.json")
        proc = b.start("watch", config={"mode": "gui"})
        self.assertIsNotNone(b.read_line(proc, timeout=30))
        with open("/proc/%d/maps" % proc.pid) as f:
            maps = f.read()
        self.assertIn("libc.so", maps)
        self.assertNotIn("libgtk", maps)
        self.assertNotIn("tolvex-storage-popup", maps)


if __name__ == "__main__":
    unittest.main()
