"""The popup as the README sets it up: the Hyprland `on-click` line run by
/bin/sh with a fake `hyprctl`, the configuration and examples/theme.css in
the user's configuration directory. Read back in pixels under headless sway:
where the menu opens, and that the sample theme gives it an opaque
background, hover marks and readable arrows on light and dark GTK themes."""

import contextlib
import os
import shutil
import subprocess
import unittest

import desktop
import popup_case
import readme
from bench import Bench, BenchError, wait_until
from popup_case import MENU_W, ROW, WAIT
from procs import kill_process

MAGENTA, GREEN = (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0x00)
PAD = 5  # the sample theme's border + padding
ARROW_W = 16 + 8  # the arrow icon and the row's end margin


def setUpModule():
    global BUS, SWAY
    BUS, SWAY = popup_case.start_session(desktop.Sway, "headless sway",
                                         "sway", "grim", "swaybg", "setpriv")


def tearDownModule():
    SWAY.stop()
    BUS.stop()


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def set_background(colour):
    SWAY.swaymsg("output", "HEADLESS-1", "bg", "#%02x%02x%02x" % colour, "solid_color")
    wait_until(lambda: SWAY.pixel(2, 2) == colour, WAIT, "background %s" % (colour,), step=0.02)


class PopupFromReadme(popup_case.PopupTestCase):
    def display(self):
        return SWAY

    def setUp(self):
        self.bench = Bench(self, fixture="sample.json")
        self.pointer = desktop.FakePointer(self.bench.programs.dir)
        # `tolvex-storage` on PATH as after `cmake --install`; the program
        # finds its module from its resolved location.
        os.symlink(self.bench.binary(), os.path.join(self.bench.programs.dir, "tolvex-storage"))
        self.env = desktop.client_env(SWAY, BUS, base=self.bench.env)
        self.user_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "tolvex-storage")
        os.makedirs(self.user_dir)
        with open(os.path.join(self.user_dir, "config.json"), "w") as f:
            f.write('{"mode": "gui"}')
        self.on_click = readme.json_block("on-click-hyprland")["on-click"]
        self.layers_seen = len(SWAY.layer_surfaces())

    def use_sample_theme(self):
        shutil.copy(os.path.join(readme.SOURCE, "examples", "theme.css"), self.user_dir)

    def click(self, x, y, env=None):
        """The on-click with the pointer at (x, y); the menu's box then starts
        at (x, y + 12). Returns the popup process once it has drawn."""
        self.pointer.move(x, y)
        err = open(os.path.join(self.bench.dir, "popup.err"), "wb")
        self.addCleanup(err.close)
        proc = subprocess.Popen(["/bin/sh", "-c", self.on_click], env=env or self.env,
                                cwd=self.bench.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(kill_process, proc)
        try:
            wait_until(lambda: SWAY.layer_surfaces()[self.layers_seen:] or proc.poll() is not None,
                       WAIT, "the popup's surface")
            self.assertIsNone(proc.poll(), "the popup ended: %s" % self.stderr())
            background = SWAY.pixel(2, 2)
            wait_until(lambda: set(SWAY.region(x, y + 12, MENU_W, 3 * ROW)) - {background}, WAIT,
                       "the menu drawn", step=0.05)
        except BenchError as error:
            self.fail("%s; stderr: %s" % (error, self.stderr()))
        self.layers_seen = len(SWAY.layer_surfaces())
        return proc

    @contextlib.contextmanager
    def popup(self, x, y, env=None):
        """The popup opened at (x, y), ended on leaving, failure or not."""
        proc = self.click(x, y, env)
        try:
            yield proc
        finally:
            kill_process(proc)
            self.pointer.hide()

    def stderr(self):
        with open(os.path.join(self.bench.dir, "popup.err"), errors="replace") as f:
            return f.read()

    def test_hyprland_on_click_opens_the_menu_at_the_pointer(self):
        self.use_sample_theme()
        set_background(MAGENTA)
        for x, y in ((400, 200), (150, 320)):
            with self.subTest(pointer=(x, y)):
                with self.popup(x, y):
                    top, middle = y + 12, y + 12 + 40
                    self.assertEqual(SWAY.pixel(x - 1, middle), MAGENTA)
                    self.assertNotEqual(SWAY.pixel(x, middle), MAGENTA)
                    self.assertEqual(SWAY.pixel(x + 40, top - 1), MAGENTA)
                    self.assertNotEqual(SWAY.pixel(x + 40, top), MAGENTA)
                    self.assertNotEqual(SWAY.pixel(x + MENU_W - 1, middle), MAGENTA)
                    self.assertEqual(SWAY.pixel(x + MENU_W, middle), MAGENTA)

    def test_sample_theme_is_opaque_with_marks_and_arrows_on_light_and_dark(self):
        self.use_sample_theme()
        x, y = 400, 200
        top = y + 12
        fill = (x + 150, top + 2)  # inside the box's padding: nothing but its background
        row_mid = top + PAD + ROW // 2
        for gtk_theme, light in (("Adwaita", True), ("Adwaita:dark", False)):
            with self.subTest(gtk_theme=gtk_theme):
                set_background(MAGENTA)
                env = dict(self.env, GTK_THEME=gtk_theme)
                with self.popup(x, y, env):
                    menu = SWAY.pixel(*fill)
                    self.assertNotEqual(menu, MAGENTA)
                    self.assertEqual(luminance(menu) > 128, light, menu)
                    set_background(GREEN)
                    self.assertEqual(SWAY.pixel(*fill), menu)  # nothing shows through

                    # The arrow of the first device row stands out from the row.
                    arrow = SWAY.region(x + MENU_W - ARROW_W - 2, top + PAD, ARROW_W, ROW)
                    self.assertGreater(max(abs(luminance(p) - luminance(menu)) for p in arrow),
                                       100)

                    # Pointer on the first device row: the row is marked, its
                    # submenu opens beside it in the same opaque colour, and the
                    # arrow stays readable on the mark.
                    self.pointer.move(x + 250, row_mid)
                    marked = wait_until(lambda: SWAY.pixel(x + 150, row_mid) != menu
                                        and SWAY.pixel(x + 150, row_mid), WAIT, "the row's mark")
                    self.wait_pixel((x + MENU_W + 70, top + 2), menu)
                    arrow = SWAY.region(x + MENU_W - ARROW_W - 2, top + PAD, ARROW_W, ROW)
                    self.assertGreater(max(abs(luminance(p) - luminance(marked)) for p in arrow),
                                       100)
                    # Onto the submenu's second row: it takes the mark, the device
                    # row keeps its own.
                    self.pointer.move(x + MENU_W + 120, row_mid + ROW)
                    self.wait_pixel((x + MENU_W + 130, row_mid + ROW), marked)
                    self.assertEqual(SWAY.pixel(x + 150, row_mid), marked)
                    self.assertEqual(SWAY.pixel(x + MENU_W + 130, row_mid), menu)

    def test_without_a_theme_the_background_shows_through(self):
        # The control for the opacity check above.
        set_background(MAGENTA)
        self.click(400, 200)
        self.assertEqual(SWAY.pixel(400 + 150, 212 + 2), MAGENTA)


if __name__ == "__main__":
    unittest.main()
