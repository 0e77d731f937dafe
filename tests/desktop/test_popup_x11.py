"""The GTK popup under Xvfb, where it is a plain window at the screen's
origin, driven with real clicks: an action row runs its action, Refresh
rebuilds the rows, Quit, a press outside both boxes, the delete event and the
window's destruction close it, and neither a slow nor a hung `hyprctl` holds
it up."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import desktop
import popup_case
import trees
from bench import wait_until
from popup_case import (ACTION_X, BOTTOM_MENU_Y, BOTTOM_SUBMENU_Y, BOX, LUKS_ROW, MENU_X, MENU_Y,
                        OPEN, OVER, ROW, ROW_X, SECRET, SEPARATOR, TITLE, WAIT, bottom_edge_doc,
                        own_lines, row_y)


def build_delete_window(directory):
    binary = os.path.join(directory, "delete-window")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delete_window.c")
    subprocess.run(["cc", "-O1", "-o", binary, source, "-lX11"], check=True,
                   stdin=subprocess.DEVNULL)
    return binary


def setUpModule():
    global BUS, X, TOOLS, DELETE_WINDOW
    desktop.require_programs("Xvfb", "xdotool", "import", "cc")
    TOOLS = tempfile.mkdtemp(prefix="tolvex-x11-tools-")
    DELETE_WINDOW = build_delete_window(TOOLS)
    BUS, X = popup_case.start_session(desktop.Xvfb, "Xvfb")


def tearDownModule():
    X.stop()
    BUS.stop()
    shutil.rmtree(TOOLS, ignore_errors=True)


def tail_row_y(devices, tail):
    """y of Refresh (tail 0) or Quit (tail 1) below `devices` rows (1 when empty)."""
    return MENU_Y + ROW * max(devices, 1) + SEPARATOR + ROW * tail + ROW // 2


class PopupOnX11(popup_case.PopupCase):
    """The window sits at (0, 0) without a window manager, so screen and
    window coordinates agree."""

    PIXEL_STEP = 0.05

    def display(self):
        return X

    def bus(self):
        return BUS

    def open_popup(self):
        proc = self.start_popup()
        # A drawn colour is the sign that GTK has laid the rows out: the X
        # window's size changes earlier, before the rows have their places.
        self.wait_pixel((ROW_X, row_y(0)), BOX, proc)
        return proc

    def click(self, x, y, button="1"):
        X.xdotool("mousemove", str(x), str(y), "click", button)

    def delete_window(self):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        subprocess.run([DELETE_WINDOW, TITLE], env=self.env, check=True,
                       stdin=subprocess.DEVNULL, timeout=WAIT)

    def destroy_window(self):
        """XDestroyWindow: only GTK's "destroy" sees it."""
        X.xdotool("search", "--name", TITLE, "windowclose")

    def quit(self, proc):
        self.click(ROW_X, tail_row_y(3, 1))
        return self.wait_exit(proc)

    def point_at_action(self, device_row, action_row):
        """Opens a device's submenu through the fake pointer, then rests the
        pointer on one of its actions; returns that action's point."""
        self.pointer.move(ROW_X, row_y(device_row))
        self.wait_pixel((ROW_X, row_y(device_row)), OPEN)
        point = (ACTION_X, row_y(device_row + action_row))
        self.wait_pixel(point, BOX)
        self.pointer.move(*point)
        self.wait_pixel(point, OVER)
        return point

    def still_running(self, proc, seconds=0.4):
        time.sleep(seconds)
        return proc.poll() is None

    def test_release_on_action_row_runs_it_and_closes(self):
        proc = self.open_popup()
        # BACKUP (unmounted): its submenu opens level with it, Mount second.
        mount = self.point_at_action(0, 1)
        # A click on the device row itself does nothing.
        self.click(ROW_X, row_y(0))
        self.assertTrue(self.still_running(proc, 0.2))
        self.click(*mount, button="3")  # any button's release starts the action
        status, err = self.wait_exit(proc)
        self.assertEqual((status, own_lines(err)), (0, []), err)
        calls = self.bench.udisks.calls("Mount")
        self.assertEqual([(c["path"], c["interface"]) for c in calls],
                         [(trees.block_path("sdc"), trees.FS)])
        self.assertEqual(calls[0]["options"],
                         {"auth.no_user_interaction": {"type": "b", "data": True}})

    def test_failed_action_still_closes_with_status_0(self):
        self.bench.udisks.fail("Mount", "org.freedesktop.UDisks2.Error.Failed", "refused here")
        proc = self.open_popup()
        self.click(*self.point_at_action(0, 1))
        status, err = self.wait_exit(proc)
        self.assertEqual(status, 0)
        lines = own_lines(err)
        self.assertEqual(len(lines), 1, err)
        self.assertIn("refused here", lines[0])
        notes = self.bench.programs.wait_runs("notify-send", timeout=WAIT)
        self.assertIn("critical", notes[0]["argv"])

    def wait_menu_of(self, devices):
        """Waits until the menu is drawn for `devices` rows: its separator line
        where it belongs, the Quit row below it, nothing below that."""
        self.wait_pixel((ROW_X, MENU_Y + ROW * max(devices, 1) + 2), BOX, same=False)
        self.wait_pixel((ROW_X, tail_row_y(devices, 1)), BOX)
        self.wait_pixel((ROW_X, tail_row_y(devices, 1) + ROW), BOX, same=False)

    def test_refresh_rebuilds_the_rows(self):
        proc = self.open_popup()
        self.wait_menu_of(3)

        self.bench.udisks.load(fixture="empty.json")
        self.click(ROW_X, tail_row_y(3, 0))
        self.wait_menu_of(0)

        # The new Refresh row takes clicks again, and the list comes back.
        self.bench.udisks.load(fixture="sample.json")
        self.click(ROW_X, tail_row_y(0, 0))
        self.wait_menu_of(3)

        # Without a bus: the error is written and the empty menu shown.
        self.bench.bus.stop()
        self.click(ROW_X, tail_row_y(3, 0))
        self.wait_menu_of(0)
        self.click(ROW_X, tail_row_y(0, 1))  # Quit
        status, err = self.wait_exit(proc)
        self.assertEqual(status, 0)
        lines = own_lines(err)
        self.assertEqual(len(lines), 1, err)
        self.assertGreater(len(lines[0]), len("tolvex-storage: "))

    def test_one_refresh_at_a_time_and_quit_does_not_wait_for_it(self):
        proc = self.open_popup()
        self.bench.udisks.clear_calls()
        self.bench.udisks.delay("GetManagedObjects", 60000)
        refresh = (ROW_X, tail_row_y(3, 0))
        self.click(*refresh)
        wait_until(lambda: self.bench.udisks.calls("GetManagedObjects"), WAIT, "the refresh call")
        self.click(*refresh)
        self.click(*refresh, button="3")
        time.sleep(0.3)
        self.assertEqual(len(self.bench.udisks.calls("GetManagedObjects")), 1)
        # Submenus still open on hover, but an action's release is ignored:
        # nothing runs and the popup stays shown.
        mount = self.point_at_action(0, 1)
        self.click(*mount)
        self.assertTrue(self.still_running(proc))
        self.assertEqual(self.bench.udisks.calls("Mount"), [])
        self.assertEqual(X.pixel(*mount), OVER)
        started = time.monotonic()
        self.click(ROW_X, tail_row_y(3, 1))  # Quit, while the refresh still runs
        self.assertEqual(self.wait_exit(proc)[0], 0)
        self.assertLess(time.monotonic() - started, 30.0)  # the refresh's reply is 60 s away

    def test_refresh_reopens_the_submenu_with_the_new_device(self):
        proc = self.open_popup()
        # The pointer rests on BACKUP (unmounted): Open, Mount, Eject, Power Off.
        self.pointer.move(ROW_X, row_y(0))
        self.wait_pixel((ACTION_X, row_y(3)), BOX)
        self.wait_pixel((ACTION_X, row_y(4)), BOX, same=False)
        self.bench.udisks.set_property(trees.block_path("sdc"), trees.FS, "MountPoints",
                                       trees.mount_list("/media/root/BACKUP"))
        self.click(ROW_X, tail_row_y(3, 0))
        # Mounted now, and under the same resting pointer the submenu comes
        # back built from the new list: a fifth row, Copy path.
        self.wait_pixel((ACTION_X, row_y(4)), BOX, proc)
        self.wait_pixel((ACTION_X, row_y(5)), BOX, same=False)
        self.click(ROW_X, tail_row_y(3, 1))
        self.assertEqual(self.wait_exit(proc)[0], 0)

    def test_copy_path_at_the_bottom_edge_can_be_pressed(self):
        # The screen is as high as the headless sway output (720), so the
        # submenu is lifted the same way; unlifted, "Copy path" would lie
        # below the screen, where no pointer can go.
        self.bench.udisks.load(doc=bottom_edge_doc())
        self.bench.programs.add("xclip", read_stdin=True)
        proc = self.start_popup(y=715)
        luks = (ROW_X, BOTTOM_MENU_Y + ROW * LUKS_ROW + ROW // 2)
        self.wait_pixel(luks, BOX, proc)
        self.pointer.move(*luks)
        self.wait_pixel(luks, OPEN, proc)
        copy = (ACTION_X, BOTTOM_SUBMENU_Y + ROW * 5 + ROW // 2)
        self.wait_pixel(copy, BOX, proc)
        self.pointer.move(*copy)
        self.wait_pixel(copy, OVER, proc)
        self.click(*copy)
        status, err = self.wait_exit(proc)
        self.assertEqual((status, own_lines(err)), (0, []), err)
        runs = self.bench.programs.runs("xclip")
        self.assertEqual([r["stdin"] for r in runs], [SECRET])
        self.assertEqual(self.bench.udisks.calls("Mount"), [])  # mounted already

    def test_quit_row_closes_for_any_button(self):
        proc = self.open_popup()
        self.click(ROW_X, tail_row_y(3, 1), button="2")
        # Without layer-shell the popup makes no layer-shell calls either,
        # which would each log a critical here.
        self.assertEqual(self.wait_exit(proc), (0, ""))

    def test_slow_pointer_query_does_not_stop_the_drawing(self):
        for delay in (0.06, 0.12):  # longer than the 50 ms tick
            with self.subTest(delay=delay):
                self.pointer = desktop.FakePointer(self.bench.programs.dir, delay=delay)
                proc = self.open_popup()
                self.pointer.move(ROW_X, row_y(1))
                self.wait_pixel((ROW_X, row_y(1)), OPEN, proc)
                self.wait_pixel((ACTION_X, row_y(1) + 2), BOX, proc)  # STICK's submenu
                self.assertEqual(self.quit(proc), (0, ""))

    def test_hung_pointer_query_does_not_hold_up_any_close(self):
        closes = {
            "press outside": lambda proc: self.click(MENU_X + 20, MENU_Y - 20),
            "delete event": lambda proc: self.delete_window(),
            "window destroyed": lambda proc: self.destroy_window(),
            "SIGTERM": lambda proc: proc.send_signal(signal.SIGTERM),
        }
        for name, close in closes.items():
            with self.subTest(close=name):
                self.pointer = desktop.FakePointer(self.bench.programs.dir, hang=True)
                proc = self.open_popup()
                wait_until(self.pointer.running, WAIT, "a pointer query in flight")
                started = time.monotonic()
                close(proc)
                status, err = self.wait_exit(proc)
                self.assertLess(time.monotonic() - started, 1.0)
                # (GDK itself warns of a window destroyed under it.)
                self.assertEqual((status, own_lines(err), self.pointer.running()), (0, [], []))
                self.assertTrue(self.pointer.pids())

    def test_close_while_an_action_runs_waits_for_its_failure_report(self):
        self.bench.udisks.fail("Mount", "org.freedesktop.UDisks2.Error.Failed", "refused late",
                               delay_ms=2000)
        for name, close in (("delete event", self.delete_window),
                            ("window destroyed", self.destroy_window)):
            with self.subTest(close=name):
                self.bench.udisks.clear_calls()
                self.bench.programs.clear("notify-send")
                self.pointer = desktop.FakePointer(self.bench.programs.dir)
                proc = self.open_popup()
                self.click(*self.point_at_action(0, 1))  # BACKUP's Mount
                wait_until(lambda: self.bench.udisks.calls("Mount"), WAIT, "the Mount call")
                close()
                self.assertTrue(self.still_running(proc, 0.5))
                status, err = self.wait_exit(proc)
                lines = own_lines(err)
                self.assertEqual((status, len(lines)), (0, 1), err)
                self.assertIn("refused late", lines[0])
                notes = self.bench.programs.wait_runs("notify-send", timeout=WAIT)
                self.assertEqual([n["argv"][:3] for n in notes],
                                 [["--app-name=tolvex-storage", "-u", "critical"]])

    def test_press_outside_both_boxes_closes(self):
        proc = self.open_popup()
        # The separator belongs to the menu: a press there keeps it open.
        self.click(ROW_X, MENU_Y + 3 * ROW + 2)
        self.assertTrue(self.still_running(proc))
        # Above the menu, inside the window: outside both boxes.
        self.click(MENU_X + 20, MENU_Y - 20)
        self.assertEqual(self.wait_exit(proc)[0], 0)

    def test_press_where_the_submenu_was_closes_once_it_is_hidden(self):
        # Near the right edge: the menu at x 992 (1280 - 288), the submenu left
        # of it at 848, so its place stays inside the window (which without
        # layer-shell is only as large as its contents) when it hides.
        proc = self.start_popup(x=1100)
        row, action = (992 + 250, row_y(0)), (848 + 20, row_y(0))
        self.wait_pixel(row, BOX, proc)
        self.pointer.move(*row)
        self.wait_pixel(row, OPEN, proc)
        self.wait_pixel(action, BOX, proc)
        self.pointer.move(600, 600)
        self.wait_pixel(row, BOX, proc)
        self.wait_pixel(action, BOX, proc, same=False)
        self.click(*action)
        self.assertEqual(self.wait_exit(proc)[0], 0)

    def test_delete_event_while_the_tick_hovers_ends_with_status_0(self):
        # Freed memory is filled with a pattern, so a read of a freed widget
        # crashes instead of going unnoticed.
        self.env.update({"G_SLICE": "always-malloc", "MALLOC_PERTURB_": "165"})
        for attempt in range(3):
            self.pointer = desktop.FakePointer(self.bench.programs.dir)
            proc = self.open_popup()
            point = self.point_at_action(1, 1)  # STICK's submenu, its second row
            # From now on hyprctl answers 60 ms late, longer than the tick,
            # so answers and ticks fall due in the pass that handles the
            # deletion.
            self.pointer = desktop.FakePointer(self.bench.programs.dir, delay=0.06)
            self.pointer.move(*point)
            time.sleep(0.3)
            self.delete_window()
            status, err = self.wait_exit(proc)
            self.assertEqual((attempt, status, own_lines(err)), (attempt, 0, []), err)


if __name__ == "__main__":
    unittest.main()
