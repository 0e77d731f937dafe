"""`copy` with the desktop's real clipboard tools: wl-copy under headless sway,
xclip and xsel under Xvfb. The text is read back after the program has ended."""
import os
import shutil
import subprocess
import sys
import unittest

import desktop
from bench import Bench

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import test_actions as ta  # noqa: E402
from trees import block, block_path  # noqa: E402

MOUNT = "/media/root/it's \u00fc \"key\" $HOME"
DISPLAYS = {}


def setUpModule():
    desktop.require_programs("wl-copy", "wl-paste", "xclip", "xsel")
    reasons = []
    for name, start, needs in (("sway", desktop.Sway, ("sway", "setpriv")),
                               ("xvfb", desktop.Xvfb, ("Xvfb",))):
        missing = [n for n in needs if shutil.which(n) is None]
        if missing:
            reasons.append("%s: not installed: %s" % (name, ", ".join(missing)))
            continue
        try:
            DISPLAYS[name] = start()
        except desktop.DisplayError as e:
            reasons.append("%s: %s" % (name, str(e).splitlines()[0]))
    if not DISPLAYS:
        desktop.skip_module("no display could start (%s)" % "; ".join(reasons))


def tearDownModule():
    for server in DISPLAYS.values():
        server.stop()


class ClipboardCase(unittest.TestCase):
    display = None

    def setUp(self):
        if self.display not in DISPLAYS:
            self.skipTest("%s did not start" % self.display)
        self.server = DISPLAYS[self.display]
        self.b = Bench(self, doc=ta.tree({block_path("sdb1"): block(
            "/dev/sdb1", ta.DRIVE_A, "KEY", mount=MOUNT)}))
        # The real tools, not the bench's recording fake.
        os.unlink(os.path.join(self.b.programs.dir, "wl-copy"))
        self.env = desktop.client_env(self.server, base=self.b.env)

    def copy(self, env=None):
        r = self.b.run("copy", "/dev/sdb1", env=env or self.env)
        self.assertEqual((r.status, r.out, r.err), (0, "", ""))
        self.assertEqual(self.b.programs.runs("notify-send"), [])

    def read(self, *argv, env=None):
        r = subprocess.run(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
        return r.returncode, r.stdout.decode("utf-8", "replace")


class Wayland(ClipboardCase):
    display = "sway"

    def test_copy_sets_the_regular_clipboard_and_it_outlives_the_program(self):
        # Something else in the primary selection beforehand: it must stay.
        subprocess.run(["wl-copy", "--primary", "before"], env=self.env, timeout=10,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        self.copy()
        self.assertEqual(self.read("wl-paste", "--no-newline"), (0, MOUNT))
        self.assertEqual(self.read("wl-paste", "--primary", "--no-newline"), (0, "before"))


class X11(ClipboardCase):
    display = "xvfb"

    def test_copy_with_xclip(self):
        self.copy()
        self.assertEqual(self.read("xclip", "-selection", "clipboard", "-o"), (0, MOUNT))
        # Not the primary selection.
        self.assertNotEqual(self.read("xclip", "-selection", "primary", "-o")[1], MOUNT)

    def test_copy_with_xsel_when_xclip_is_missing(self):
        only_xsel = os.path.join(self.b.dir, "only-xsel")
        os.mkdir(only_xsel)
        os.symlink("/usr/bin/xsel", os.path.join(only_xsel, "xsel"))
        env = dict(self.env, PATH=self.b.programs.dir + os.pathsep + only_xsel)
        self.copy(env)
        self.assertEqual(self.read("xsel", "--clipboard", "--output"), (0, MOUNT))


if __name__ == "__main__":
    unittest.main()
