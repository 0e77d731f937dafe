"""The GTK popup on a layer-shell overlay under headless sway: where the menu
and its submenu are drawn, the hover marks that follow the pointer position
reported by `hyprctl`, themes, and closing with Escape."""

import json
import os
import subprocess
import time
import unittest

import desktop
from bench import Bench, BenchError, fixture_path, wait_until

# `--x 100 --y 50` on the 1280x720 output: the menu at (100, 62), 29-pixel
# rows, the submenu right of the 284-wide menu.
MENU_X, MENU_Y, ROW = 100, 62, 29
SUBMENU_X = MENU_X + 284
SEPARATOR = 5  # the separator and its padding

BOX = (0x20, 0x40, 0x80)
OPEN = (0xC0, 0x30, 0x30)
OVER = (0x30, 0xA0, 0x30)
THEME = """
.storage-popup-menu { background-color: #204080; color: white; }
.storage-menu-row.submenu-open { background-color: #c03030; }
.storage-menu-row.pointer-over { background-color: #30a030; }
"""

# sample.json sorted by name: BACKUP (unmounted ext4), STICK (mounted vfat,
# ejectable drive that can power off), Vault (locked LUKS).
STICK_ACTIONS = 5  # Open, Unmount, Eject, Power Off, Copy path
WAIT = 60  # generous: these suites run beside many others, on few cores

# `--y 715` (a bar at the bottom edge) with the three devices of
# bottom_edge_doc(): H = 192 puts the menu at 720 - 192 - 4 = 524. The LUKS
# volume's six rows, level with its row (582), would end at 756; they are
# lifted to end 4 px above the edge, at 716.
BOTTOM_MENU_Y = 524
BOTTOM_SUBMENU_Y = 720 - 4 - 6 * ROW  # 542
LUKS_ROW = 2
SECRET = "/media/root/SECRET"


def bottom_edge_doc():
    """BACKUP and STICK of sample.json, and by name last, "Verbatim STORE N
    GO": an unlocked LUKS volume whose cleartext is mounted at SECRET, on an
    ejectable drive. Its six actions: Open, Unmount, Lock, Eject, Power Off,
    Copy path."""
    with open(fixture_path("sample.json")) as f:
        doc = json.load(f)
    objects = doc["data"][0]
    udisks = "/org/freedesktop/UDisks2/"
    for gone in ("drives/Generic_STORAGE_DEVICE_000000001206", "block_devices/sdd",
                 "block_devices/sdd1"):
        del objects[udisks + gone]
    with open(fixture_path("mixed.json")) as f:
        mixed = json.load(f)["data"][0]
    for taken in ("drives/Verbatim_STORE_N_GO_07A1B2C3", "block_devices/sde",
                  "block_devices/sde1", "block_devices/dm_2d0"):
        objects[udisks + taken] = mixed[udisks + taken]
    drive = objects[udisks + "drives/Verbatim_STORE_N_GO_07A1B2C3"]["org.freedesktop.UDisks2.Drive"]
    drive["Ejectable"] = {"type": "b", "data": True}
    return doc


def setUpModule():
    global BUS, SWAY
    desktop.require_programs("sway", "grim", "wtype", "setpriv")
    try:
        BUS = desktop.SessionBus()
        SWAY = desktop.Sway()
    except desktop.DisplayError as error:
        desktop.skip_module("headless sway cannot start: %s" % error)


def tearDownModule():
    SWAY.stop()
    BUS.stop()


def row_y(row, top=MENU_Y):
    return top + ROW * row + ROW // 2


def row_point(row, x=MENU_X + 250, top=MENU_Y):
    """The middle of a row, at an x clear of the rows' texts and arrows."""
    return x, row_y(row, top)


class PopupCase(unittest.TestCase):
    """Bench, fake pointer, config with a theme beside it; `sway` is the display."""

    def setUp(self):
        self.sway = self.display()
        self.bench = Bench(self, fixture="sample.json")
        self.pointer = desktop.FakePointer(self.bench.programs.dir)
        self.env = desktop.client_env(self.sway, BUS, base=self.bench.env)
        self.user_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "tolvex-storage")
        os.makedirs(self.user_dir, exist_ok=True)
        self.config_dir = os.path.join(self.bench.dir, "cfg")
        os.makedirs(self.config_dir, exist_ok=True)
        self.config = os.path.join(self.config_dir, "config.json")
        with open(self.config, "w") as f:
            f.write('{"mode": "gui", "sort": "name"}')
        self.write_theme(self.config_dir, THEME)
        self.layers_before = len(self.sway.layer_surfaces())

    def write_theme(self, directory, text):
        with open(os.path.join(directory, "theme.css"), "w") as f:
            f.write(text)

    def open_popup(self, y=50, menu_y=MENU_Y):
        proc = self.bench.start("--config", self.config, "menu", "--x", "100", "--y", str(y),
                                env=self.env)
        self.addCleanup(self.end, proc)
        surface = wait_until(lambda: self.sway.layer_surfaces()[self.layers_before:], WAIT,
                             "the popup's layer surface")
        self.assertEqual(surface, [{"namespace": "tolvex-storage-menu", "layer": 3,
                                    "anchor": 15}])  # overlay, anchored to all four edges
        self.wait_pixel(row_point(0, top=menu_y), BOX)
        return proc

    def end(self, proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    def wait_pixel(self, point, colour, timeout=WAIT):
        try:
            wait_until(lambda: self.sway.pixel(*point) == colour, timeout,
                       "colour %s at %s" % (colour, point), step=0.02)
        except BenchError:
            self.fail("pixel at %s is %s, not %s" % (point, self.sway.pixel(*point), colour))

    def wait_exit(self, proc, timeout=WAIT):
        status = proc.wait(timeout)
        return status, self.bench.stderr_of(proc).decode()

    def press_escape(self, proc, *modifiers):
        """Escape (with modifiers held), sent again while the popup is still
        open: a key sent before GTK has the keyboard focus is lost."""
        held = [a for m in modifiers for a in ("-M", m)]
        released = [a for m in modifiers for a in ("-m", m)]
        deadline = time.monotonic() + WAIT
        while True:
            self.sway.type_keys("-s", "150", *held, "-k", "Escape", *released)
            try:
                return self.wait_exit(proc, timeout=2)
            except subprocess.TimeoutExpired:
                if time.monotonic() > deadline:
                    raise


class PopupOnSway(PopupCase):
    def display(self):
        return SWAY

    def test_menu_submenu_and_hover_marks(self):
        proc = self.open_popup()
        background = self.sway.pixel(20, 20)
        self.assertNotEqual(background, BOX)
        # The menu starts at its placement and the submenu is hidden.
        self.assertEqual(self.sway.pixel(MENU_X, MENU_Y), BOX)
        self.assertEqual(self.sway.pixel(MENU_X - 1, MENU_Y + 5), background)
        self.assertEqual(self.sway.pixel(MENU_X + 5, MENU_Y - 1), background)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 10, MENU_Y + ROW + 5), background)

        # Pointer on STICK: its row is marked, its submenu opens level with it.
        self.pointer.move(*row_point(1))
        self.wait_pixel(row_point(1), OPEN)
        sub_top = MENU_Y + ROW
        self.wait_pixel((SUBMENU_X + 10, sub_top + 2), BOX)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 10, sub_top - 2), background)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 10, sub_top + ROW * STICK_ACTIONS - 2), BOX)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 10, sub_top + ROW * STICK_ACTIONS + 2),
                         background)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 143, sub_top + 2), BOX)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 145, sub_top + 2), background)
        self.assertEqual(self.sway.pixel(*row_point(0)), BOX)
        self.sway.screenshot(os.path.join(self.bench.dir, "submenu.png"))

        # Onto its second action: that row is marked, the device row stays marked.
        self.pointer.move(*row_point(1, x=SUBMENU_X + 120, top=sub_top))
        self.wait_pixel(row_point(1, x=SUBMENU_X + 120, top=sub_top), OVER)
        self.assertEqual(self.sway.pixel(*row_point(1)), OPEN)
        self.assertEqual(self.sway.pixel(*row_point(0, x=SUBMENU_X + 120, top=sub_top)), BOX)

        # Vault's submenu opens two rows lower, STICK loses its mark.
        self.pointer.move(*row_point(2))
        self.wait_pixel(row_point(2), OPEN)
        self.wait_pixel((SUBMENU_X + 10, MENU_Y + 2 * ROW + 2), BOX)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 10, MENU_Y + 2 * ROW - 2), background)
        self.assertEqual(self.sway.pixel(*row_point(1)), BOX)

        # On Refresh, below the separator: that row is marked, the submenu closes.
        refresh = row_point(3, top=MENU_Y + SEPARATOR)
        self.pointer.move(*refresh)
        self.wait_pixel(refresh, OPEN)
        self.wait_pixel((SUBMENU_X + 10, MENU_Y + 2 * ROW + 2), background)
        self.assertEqual(self.sway.pixel(*row_point(2)), BOX)

        # Away from both boxes: no marks, no submenu.
        self.pointer.move(900, 600)
        self.wait_pixel(refresh, BOX)
        self.assertEqual(self.sway.pixel(*row_point(2)), BOX)
        self.wait_pixel((SUBMENU_X + 10, MENU_Y + 2 * ROW + 2), background)

        self.assertEqual(self.press_escape(proc)[0], 0)

    def test_submenu_near_the_bottom_edge_is_lifted_onto_the_output(self):
        self.bench.udisks.load(doc=bottom_edge_doc())
        proc = self.open_popup(y=715, menu_y=BOTTOM_MENU_Y)
        background = self.sway.pixel(20, 20)
        luks = row_point(LUKS_ROW, top=BOTTOM_MENU_Y)
        self.pointer.move(*luks)
        self.wait_pixel(luks, OPEN)
        top, bottom = BOTTOM_SUBMENU_Y, BOTTOM_SUBMENU_Y + 6 * ROW
        self.wait_pixel((SUBMENU_X + 10, top + 2), BOX)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 10, top - 2), background)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 10, bottom - 2), BOX)
        self.assertEqual(self.sway.pixel(SUBMENU_X + 10, bottom + 2), background)
        # Copy path, the last row, is on the output and takes the hover mark.
        copy = row_point(5, x=SUBMENU_X + 120, top=top)
        self.pointer.move(*copy)
        self.wait_pixel(copy, OVER)
        self.assertEqual(self.sway.pixel(*luks), OPEN)
        self.sway.screenshot(os.path.join(os.environ.get("TOLVEX_SCREENSHOTS") or self.bench.dir,
                                          "submenu-bottom-edge.png"))
        self.assertEqual(self.press_escape(proc)[0], 0)

    def test_keys(self):
        proc = self.open_popup()
        self.sway.type_keys("-s", "400", "-k", "Return", "-k", "a")
        with self.assertRaises(subprocess.TimeoutExpired):
            proc.wait(0.5)
        # Escape closes whatever modifier is held.
        self.assertEqual(self.press_escape(proc, "shift", "ctrl")[0], 0)

    def test_invalid_theme_is_skipped_and_the_rest_applied(self):
        self.write_theme(self.user_dir, ".storage-popup-menu { background-color: ; }\n@@@")
        proc = self.open_popup()  # the valid theme beside the config still shows
        status, err = self.press_escape(proc)
        self.assertEqual(status, 0)
        lines = [l for l in err.splitlines() if l.startswith("tolvex-storage: ")]
        prefix = "tolvex-storage: ignoring invalid theme %s: " % os.path.join(self.user_dir,
                                                                             "theme.css")
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith(prefix) and len(lines[0]) > len(prefix), err)

    def test_every_theme_applies_and_the_one_beside_the_config_comes_last(self):
        catcher = (0x10, 0x60, 0x50)
        self.write_theme(self.user_dir, "#storage-click-catcher { background-color: #106050; }\n"
                                        ".storage-popup-menu { background-color: #802040; }\n")
        proc = self.open_popup()  # the menu takes the later file's colour
        self.wait_pixel((20, 20), catcher)
        self.assertEqual(self.press_escape(proc)[0], 0)

    def test_theme_path_that_is_a_directory_is_ignored(self):
        os.mkdir(os.path.join(self.user_dir, "theme.css"))
        proc = self.open_popup()
        status, err = self.press_escape(proc)
        self.assertEqual(status, 0)
        self.assertNotIn("tolvex-storage:", err)


class PopupOnSecondOutput(PopupCase):
    """A second output right of the first: the popup goes to the monitor at the
    position, and pointer positions are taken relative to that monitor."""

    @classmethod
    def setUpClass(cls):
        try:
            cls.dual = desktop.Sway()
        except desktop.DisplayError as error:
            raise unittest.SkipTest(str(error))
        cls.dual.swaymsg("create_output")
        cls.dual.swaymsg("output HEADLESS-2 resolution 1280x720 position 1280 0")
        outputs = {o["name"]: o["rect"] for o in cls.dual.swaymsg("-t", "get_outputs")}
        assert outputs.get("HEADLESS-2", {}).get("x") == 1280, outputs

    @classmethod
    def tearDownClass(cls):
        cls.dual.stop()

    def display(self):
        return self.dual

    def test_placed_on_the_monitor_at_the_position(self):
        proc = self.bench.start("--config", self.config, "menu", "--x", "1380", "--y", "50",
                                env=self.env)
        self.addCleanup(self.end, proc)
        shift = 1280
        self.wait_pixel((shift + MENU_X + 250, row_y(0)), BOX)
        self.assertNotEqual(self.sway.pixel(MENU_X + 250, row_y(0)), BOX)
        self.pointer.move(shift + MENU_X + 250, row_y(1))
        self.wait_pixel((shift + MENU_X + 250, row_y(1)), OPEN)
        self.wait_pixel((shift + SUBMENU_X + 10, MENU_Y + ROW + 2), BOX)
        self.assertEqual(self.press_escape(proc)[0], 0)


if __name__ == "__main__":
    unittest.main()
