"""The GTK popup on a layer-shell overlay under headless sway: where the menu
and its submenu are drawn, the hover marks that follow the pointer position
reported by `hyprctl` (also when it is slow or hung), themes, and closing with
Escape."""

import os
import subprocess
import time
import unittest

import desktop
import popup_case
from bench import wait_until
from popup_case import (BOTTOM_MENU_Y, BOTTOM_SUBMENU_Y, BOX, LUKS_ROW, MENU_X, MENU_Y, OPEN,
                        OVER, ROW, ROW_X, SEPARATOR, SUBMENU_X, WAIT, bottom_edge_doc, own_lines,
                        row_y)

# sample.json sorted by name: BACKUP (unmounted ext4), STICK (mounted vfat,
# ejectable drive that can power off), Vault (locked LUKS).
STICK_ACTIONS = 5  # Open, Unmount, Eject, Power Off, Copy path


def setUpModule():
    global BUS, SWAY
    BUS, SWAY = popup_case.start_session(desktop.Sway, "headless sway",
                                         "sway", "grim", "wtype", "setpriv")


def tearDownModule():
    SWAY.stop()
    BUS.stop()


def row_point(row, x=ROW_X, top=MENU_Y):
    """The middle of a row, at an x clear of the rows' texts and arrows."""
    return x, row_y(row, top)


class SwayCase(popup_case.PopupCase):
    """`sway` is the display; the popup is waited for as a layer surface."""

    def bus(self):
        return BUS

    def setUp(self):
        super().setUp()
        self.sway = self.display()
        self.layers_before = len(self.sway.layer_surfaces())

    def open_popup(self, y=50, menu_y=MENU_Y):
        proc = self.start_popup(y=y)
        surface = wait_until(lambda: self.sway.layer_surfaces()[self.layers_before:], WAIT,
                             "the popup's layer surface")
        self.assertEqual(surface, [{"namespace": "tolvex-storage-menu", "layer": 3,
                                    "anchor": 15}])  # overlay, anchored to all four edges
        self.wait_pixel(row_point(0, top=menu_y), BOX)
        return proc

    def press_escape(self, proc, *modifiers, patience=2):
        """Escape (with modifiers held), sent again while the popup is still
        open PATIENCE seconds later: a key sent before GTK has the keyboard
        focus is lost."""
        held = [a for m in modifiers for a in ("-M", m)]
        released = [a for m in modifiers for a in ("-m", m)]
        deadline = time.monotonic() + WAIT
        while True:
            self.sway.type_keys("-s", "150", *held, "-k", "Escape", *released)
            try:
                return self.wait_exit(proc, timeout=patience)
            except subprocess.TimeoutExpired:
                if time.monotonic() > deadline:
                    raise


class PopupOnSway(SwayCase):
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

    def test_slow_pointer_query_does_not_stop_the_drawing(self):
        for delay in (0.06, 0.12):  # longer than the 50 ms tick
            with self.subTest(delay=delay):
                self.pointer = desktop.FakePointer(self.bench.programs.dir, delay=delay)
                proc = self.open_popup()
                self.pointer.move(*row_point(1))
                self.wait_pixel(row_point(1), OPEN, proc)
                self.wait_pixel((SUBMENU_X + 10, MENU_Y + ROW + 2), BOX, proc)  # STICK's
                self.assertEqual(self.press_escape(proc)[0], 0)

    def test_escape_with_a_hung_pointer_query(self):
        # A hung popup would hold the whole output and the keyboard.
        self.pointer = desktop.FakePointer(self.bench.programs.dir, hang=True)
        proc = self.open_popup()
        wait_until(self.pointer.running, WAIT, "a pointer query in flight")
        status, err = self.press_escape(proc, patience=1)
        self.assertEqual((status, own_lines(err), self.pointer.running()), (0, [], []))

    def test_invalid_theme_is_skipped_and_the_rest_applied(self):
        self.write_theme(self.user_dir, ".storage-popup-menu { background-color: ; }\n@@@")
        proc = self.open_popup()  # the valid theme beside the config still shows
        status, err = self.press_escape(proc)
        self.assertEqual(status, 0)
        lines = own_lines(err)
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


class PopupOnSecondOutput(SwayCase):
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
        proc = self.start_popup(x=1380)
        shift = 1280
        self.wait_pixel((shift + MENU_X + 250, row_y(0)), BOX)
        self.assertNotEqual(self.sway.pixel(MENU_X + 250, row_y(0)), BOX)
        self.pointer.move(shift + MENU_X + 250, row_y(1))
        self.wait_pixel((shift + MENU_X + 250, row_y(1)), OPEN)
        self.wait_pixel((shift + SUBMENU_X + 10, MENU_Y + ROW + 2), BOX)
        self.assertEqual(self.press_escape(proc)[0], 0)


if __name__ == "__main__":
    unittest.main()
