"""The README's launcher recipes, run with the real launchers: fuzzel and wofi
under headless sway, rofi under Xvfb. The device's name is typed as a user
would, and the chosen action has to reach the fake UDisks2."""

import os
import shutil
import subprocess
import time
import unittest

import desktop
import readme
from bench import Bench, BenchError, wait_until
from procs import kill_process

WAIT = 60  # generous: these suites run beside many others, on few cores
BACKUP = "/org/freedesktop/UDisks2/block_devices/sdc"  # sample.json: unmounted ext4


def setUpModule():
    global BUS
    BUS = desktop.SessionBus()


def tearDownModule():
    BUS.stop()


# What is typed, and what it must lead to: `menu` offers "NAME  ·  ACTION"
# lines, `devices` one line per device, which is opened (mounted first).
CASES = [
    ("menu", "BACKUP  \u00b7  Mount", None),
    ("devices", "BACKUP", "/media/root/BACKUP"),
]


class LauncherCase(unittest.TestCase):
    launcher = None  # the README block's name

    def setUp(self):
        self.recipe = readme.json_block(self.launcher)
        if shutil.which(self.recipe["menu"]) is None:
            self.skipTest("%s is not installed" % self.recipe["menu"])
        self.display = self.start_display()
        self.bench = Bench(self, fixture="sample.json")
        # The real launcher, not the bench's fake one of the same name.
        fake = os.path.join(self.bench.programs.dir, self.recipe["menu"])
        if os.path.exists(fake):
            os.unlink(fake)
        self.env = desktop.client_env(self.display, BUS, base=self.bench.env)
        self.config = self.bench.write_config(self.recipe)

    def choose(self, command, typed):
        proc = self.bench.start("--config", self.config, command, env=self.env)
        # A launcher still open (a failed test) is the program's grandchild.
        self.addCleanup(kill_process, proc, with_descendants=True)
        self.wait_for_launcher(proc)
        self.type_choice(typed)
        try:
            status = proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.fail("the launcher took no choice; stderr: %r" % self.bench.stderr_of(proc))
        return status, self.bench.stderr_of(proc)

    def test_typed_choice_reaches_the_service(self):
        for command, typed, opened in CASES:
            with self.subTest(command=command):
                self.bench.udisks.clear_calls()
                self.bench.programs.clear()
                status, err = self.choose(command, typed)
                self.assertEqual((status, err), (0, b""))
                mounts = [c["path"] for c in self.bench.udisks.calls("Mount")]
                self.assertEqual(mounts, [BACKUP])
                if opened:
                    runs = self.bench.programs.wait_runs("xdg-open", timeout=WAIT)
                    self.assertEqual([r["argv"] for r in runs], [[opened]])
                self.bench.udisks.load(fixture="sample.json")  # BACKUP unmounted again


class OnSway(LauncherCase):
    def start_display(self):
        desktop.require_programs("sway", "wtype", "setpriv")
        try:
            sway = desktop.Sway()
        except desktop.DisplayError as error:
            self.skipTest("headless sway cannot start: %s" % error)
        self.addCleanup(sway.stop)
        return sway

    def wait_for_launcher(self, proc):
        # Both launchers are layer-shell surfaces that take the keyboard.
        before = getattr(self, "surfaces_seen", 0)
        try:
            wait_until(lambda: len(self.display.layer_surfaces()) > before
                       or proc.poll() is not None, WAIT, "the launcher's surface")
        except BenchError:
            self.fail("no launcher surface; stderr: %r" % self.bench.stderr_of(proc))
        self.surfaces_seen = len(self.display.layer_surfaces())
        self.assertIsNone(proc.poll(), self.bench.stderr_of(proc))

    def type_choice(self, text):
        # The delay lets the launcher take the keyboard before the first key.
        self.display.type_keys("-s", "500", text, "-s", "150", "-k", "Return")


class FuzzelOnSway(OnSway):
    launcher = "launcher-fuzzel"


class WofiOnSway(OnSway):
    launcher = "launcher-wofi"


class RofiOnX11(LauncherCase):
    launcher = "launcher-rofi"

    def start_display(self):
        desktop.require_programs("Xvfb", "xdotool")
        try:
            xvfb = desktop.Xvfb()
        except desktop.DisplayError as error:
            self.skipTest("Xvfb cannot start: %s" % error)
        self.addCleanup(xvfb.stop)
        return xvfb

    def wait_for_launcher(self, proc):
        def shown():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "rofi"],
                               env=self.env, stdin=subprocess.DEVNULL, capture_output=True)
            return r.returncode == 0 or proc.poll() is not None
        try:
            wait_until(shown, WAIT, "the rofi window", step=0.05)
        except BenchError:
            self.fail("no rofi window; stderr: %r" % self.bench.stderr_of(proc))
        self.assertIsNone(proc.poll(), self.bench.stderr_of(proc))
        time.sleep(0.3)  # rofi grabs the keyboard right after it maps

    def type_choice(self, text):
        self.display.xdotool("type", "--delay", "20", text)
        self.display.xdotool("key", "Return")


del LauncherCase, OnSway

if __name__ == "__main__":
    unittest.main()
