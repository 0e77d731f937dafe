"""The GTK popup under Xvfb, where it falls back to a plain window at the
screen's origin, driven with real clicks: an action row runs its action,
Refresh rebuilds the rows, Quit and a press outside both boxes close it."""

import os
import subprocess
import time
import unittest

import desktop
from bench import Bench, BenchError, wait_until

# `--x 100 --y 50` on the 1280x720 screen: the menu at (100, 62), 29-pixel
# rows, the submenu at x 384. The window sits at (0, 0) without a window
# manager, so screen and window coordinates agree.
MENU_X, MENU_Y, ROW = 100, 62, 29
SUBMENU_X = MENU_X + 284
SEPARATOR = 5  # the separator and its padding
BLOCK = "/org/freedesktop/UDisks2/block_devices/"


def setUpModule():
    global BUS, X
    desktop.require_programs("Xvfb", "xdotool")
    try:
        BUS = desktop.SessionBus()
        X = desktop.Xvfb()
    except desktop.DisplayError as error:
        desktop.skip_module("Xvfb cannot start: %s" % error)


def tearDownModule():
    X.stop()
    BUS.stop()


def row_y(row):
    return MENU_Y + ROW * row + ROW // 2


def tail_row_y(devices, tail):
    """y of Refresh (tail 0) or Quit (tail 1) below `devices` rows (1 when empty)."""
    return MENU_Y + ROW * max(devices, 1) + SEPARATOR + ROW * tail + ROW // 2


def own_lines(err):
    """The program's own messages, without GTK's log lines."""
    return [l for l in err.splitlines() if l.startswith("tolvex-storage: ")]


class PopupOnX11(unittest.TestCase):
    def setUp(self):
        self.bench = Bench(self, fixture="sample.json")
        self.pointer = desktop.FakePointer(self.bench.programs.dir)
        self.env = desktop.client_env(X, BUS, base=self.bench.env)
        self.config = self.bench.write_config({"mode": "gui", "sort": "name"})

    def open_popup(self):
        proc = self.bench.start("--config", self.config, "menu", "--x", "100", "--y", "50",
                                env=self.env)
        self.addCleanup(self.end, proc)
        self.window = wait_until(lambda: self.find_window(proc), 10, "the popup window")
        return proc

    def find_window(self, proc):
        if proc.poll() is not None:
            raise AssertionError("popup ended early: %s" % self.bench.stderr_of(proc))
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Removable devices$"],
                           env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ids = r.stdout.split()
        return ids[0].decode() if ids else None

    def geometry(self):
        out = X.xdotool("getwindowgeometry", "--shell", self.window).decode()
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def wait_height(self, height, what):
        try:
            wait_until(lambda: self.geometry()[1] == height, 5, what, step=0.02)
        except BenchError:
            self.fail("%s: window is %s" % (what, self.geometry()))

    def end(self, proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    def click(self, x, y, button="1"):
        X.xdotool("mousemove", str(x), str(y), "click", button)

    def wait_exit(self, proc, timeout=5):
        status = proc.wait(timeout)
        return status, self.bench.stderr_of(proc).decode()

    def still_running(self, proc, seconds=0.4):
        time.sleep(seconds)
        return proc.poll() is None

    def test_release_on_action_row_runs_it_and_closes(self):
        # Right button, on purpose: any button's release starts the action.
        proc = self.open_popup()
        width, _ = self.geometry()
        self.assertEqual(width, MENU_X + 284)
        # BACKUP (unmounted): submenu Open, Mount, ... level with its row.
        self.pointer.move(MENU_X + 250, row_y(0))
        wait_until(lambda: self.geometry()[0] == SUBMENU_X + 144, 5, "the submenu")
        mount = (SUBMENU_X + 100, row_y(1))
        self.pointer.move(*mount)
        time.sleep(0.15)
        # A click on the device row itself does nothing.
        self.click(MENU_X + 250, row_y(0))
        self.assertTrue(self.still_running(proc, 0.2))
        self.pointer.move(*mount)
        time.sleep(0.15)
        self.click(*mount, button="3")
        status, err = self.wait_exit(proc)
        self.assertEqual((status, own_lines(err)), (0, []), err)
        calls = self.bench.udisks.calls("Mount")
        self.assertEqual([(c["path"], c["interface"]) for c in calls],
                         [(BLOCK + "sdc", "org.freedesktop.UDisks2.Filesystem")])
        self.assertEqual(calls[0]["options"],
                         {"auth.no_user_interaction": {"type": "b", "data": True}})

    def test_failed_action_still_closes_with_status_0(self):
        self.bench.udisks.fail("Mount", "org.freedesktop.UDisks2.Error.Failed", "refused here")
        proc = self.open_popup()
        self.pointer.move(MENU_X + 250, row_y(0))
        wait_until(lambda: self.geometry()[0] == SUBMENU_X + 144, 5, "the submenu")
        self.pointer.move(SUBMENU_X + 100, row_y(1))
        time.sleep(0.15)
        self.click(SUBMENU_X + 100, row_y(1))
        status, err = self.wait_exit(proc)
        self.assertEqual(status, 0)
        lines = own_lines(err)
        self.assertEqual(len(lines), 1, err)
        self.assertIn("refused here", lines[0])
        notes = self.bench.programs.wait_runs("notify-send")
        self.assertIn("critical", notes[0]["argv"])

    def test_refresh_rebuilds_the_rows(self):
        proc = self.open_popup()
        full = MENU_Y + 3 * ROW + SEPARATOR + 2 * ROW
        empty = MENU_Y + ROW + SEPARATOR + 2 * ROW
        self.wait_height(full, "three device rows")

        self.bench.udisks.load(fixture="empty.json")
        self.click(MENU_X + 150, tail_row_y(3, 0))
        self.wait_height(empty, "the 'No removable devices' row")

        # The new Refresh row takes clicks again, and the list comes back.
        self.bench.udisks.load(fixture="sample.json")
        self.click(MENU_X + 150, tail_row_y(0, 0))
        self.wait_height(full, "the devices again")

        # Without a bus: the error is written and the empty menu shown.
        self.bench.bus.stop()
        self.click(MENU_X + 150, tail_row_y(3, 0))
        self.wait_height(empty, "the empty menu after a failed connection")
        self.click(MENU_X + 150, tail_row_y(0, 1))  # Quit
        status, err = self.wait_exit(proc)
        self.assertEqual(status, 0)
        lines = own_lines(err)
        self.assertEqual(len(lines), 1, err)
        self.assertGreater(len(lines[0]), len("tolvex-storage: "))

    def test_one_refresh_at_a_time_and_quit_does_not_wait_for_it(self):
        proc = self.open_popup()
        self.bench.udisks.clear_calls()
        self.bench.udisks.delay("GetManagedObjects", 3000)
        refresh = (MENU_X + 150, tail_row_y(3, 0))
        self.click(*refresh)
        wait_until(lambda: self.bench.udisks.calls("GetManagedObjects"), 5, "the refresh call")
        self.click(*refresh)
        self.click(*refresh, button="3")
        time.sleep(0.3)
        self.assertEqual(len(self.bench.udisks.calls("GetManagedObjects")), 1)
        started = time.monotonic()
        self.click(MENU_X + 150, tail_row_y(3, 1))  # Quit, while the refresh still runs
        self.assertEqual(self.wait_exit(proc)[0], 0)
        self.assertLess(time.monotonic() - started, 2.0)

    def test_quit_row_closes_for_any_button(self):
        proc = self.open_popup()
        self.click(MENU_X + 150, tail_row_y(3, 1), button="2")
        self.assertEqual(self.wait_exit(proc)[0], 0)

    def test_press_outside_both_boxes_closes(self):
        proc = self.open_popup()
        # The separator belongs to the menu: a press there keeps it open.
        self.click(MENU_X + 150, MENU_Y + 3 * ROW + 2)
        self.assertTrue(self.still_running(proc))
        # Above the menu, inside the window: outside both boxes.
        self.click(MENU_X + 20, MENU_Y - 20)
        self.assertEqual(self.wait_exit(proc)[0], 0)


if __name__ == "__main__":
    unittest.main()
