#!/usr/bin/python3
"""How soon the popup paints with a slow pointer query, and how soon it ends
with a hung one (not part of the tests).

  bench/popup_bench.py [--bin build/bin/tolvex-storage] [--runs 5]
                       [--delays 0,60,120] [--displays sway,xvfb]

For each display (headless sway, Xvfb) and each `hyprctl` delay (ms), --runs
times: the time from starting `menu` to the first painted menu (its first row
in the theme's colour), and from moving the fake pointer onto a device row to
its painted submenu; then, with a `hyprctl` that never answers, the time from
Escape to the end of the process. Medians, with minimum and maximum.

Pixels are polled: under Xvfb through GDK (well under 1 ms a read), under
sway with grim (about 40 ms a read, which bounds the resolution there).
Escape goes out once the menu is painted and a query hangs: under sway with
wtype, under Xvfb with xdotool over the menu (no window manager: the key
goes to the window under the pointer); the time runs from the tool's start,
so it includes the tool's own run (a few ms).
Needs the test packages (sway, grim, wtype, Xvfb, xdotool, python3-gi).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "lib"))
sys.path.insert(0, os.path.join(top, "tests", "desktop"))
import desktop  # noqa: E402
from bench import Bench, wait_until  # noqa: E402
from popup_case import BOX, MENU_Y, OPEN, ROW, ROW_X, SUBMENU_X, THEME, row_y  # noqa: E402
from procs import kill_process  # noqa: E402

STEP = 0.002


class Run:
    """One popup on sample.json at (100, 50), with the popup suites' theme."""

    def __init__(self, screen, bus, delay=0, hang=False):
        self.screen = screen
        self.bench = Bench(fixture="sample.json")
        self.pointer = desktop.FakePointer(self.bench.programs.dir, delay=delay, hang=hang)
        self.env = desktop.client_env(screen, bus, base=self.bench.env)
        config = self.bench.write_config({"mode": "gui", "sort": "name"})
        with open(os.path.join(os.path.dirname(config), "theme.css"), "w") as f:
            f.write(THEME)
        self.started = time.monotonic()
        self.proc = self.bench.start("--config", config, "menu", "--x", "100", "--y", "50",
                                     env=self.env)

    def until_pixel(self, point, colour):
        def seen():
            if self.proc.poll() is not None:
                raise RuntimeError("popup ended: %s" % Bench.stderr_of(self.proc))
            return self.screen.pixel(*point) == colour
        wait_until(seen, 30, "colour %s at %s" % (colour, point), step=STEP)
        return time.monotonic()

    def first_menu(self):
        return self.until_pixel((ROW_X, row_y(0)), BOX) - self.started

    def submenu_after_hover(self):
        moved = time.monotonic()
        self.pointer.move(ROW_X, row_y(1))
        self.until_pixel((ROW_X, row_y(1)), OPEN)
        return self.until_pixel((SUBMENU_X + 10, MENU_Y + ROW + 2), BOX) - moved

    def escape(self):
        """Escape until the process ends; the time from the key that ended it."""
        sway = isinstance(self.screen, desktop.Sway)
        if not sway:
            self.screen.xdotool("mousemove", str(ROW_X), str(row_y(0)))
        while True:
            sent = time.monotonic()
            if sway:
                self.screen.type_keys("-k", "Escape")
            else:
                self.screen.xdotool("key", "Escape")
            try:
                status = self.proc.wait(2)
            except subprocess.TimeoutExpired:
                continue  # the key came before the keyboard focus
            if status != 0:
                raise RuntimeError("status %d: %s" % (status, Bench.stderr_of(self.proc)))
            return time.monotonic() - sent

    def stop(self):
        kill_process(self.proc)
        left = self.pointer.running()
        self.bench.stop()
        if left:
            raise RuntimeError("hyprctl left running: %s" % left)


def summary(values):
    ms = sorted(v * 1000 for v in values)
    return "median %7.1f ms   (min %6.1f, max %6.1f)" % (statistics.median(ms), ms[0], ms[-1])


def measure(name, screen, bus, args):
    print("== %s" % name)
    for delay in args.delays:
        menus, submenus = [], []
        for _ in range(args.runs):
            run = Run(screen, bus, delay=delay / 1000)
            try:
                menus.append(run.first_menu())
                submenus.append(run.submenu_after_hover())
                run.escape()
            finally:
                run.stop()
        print("hyprctl %3d ms  first menu:          %s" % (delay, summary(menus)))
        print("hyprctl %3d ms  submenu after hover: %s" % (delay, summary(submenus)))
    exits = []
    for _ in range(args.runs):
        run = Run(screen, bus, hang=True)
        try:
            run.first_menu()
            wait_until(run.pointer.running, 30, "a hung query", step=STEP)
            time.sleep(0.3)  # let the surface take the keyboard
            exits.append(run.escape())
        finally:
            run.stop()
    print("hyprctl hung    Escape to exit:      %s" % summary(exits))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.environ.get("TOLVEX_BIN"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--delays", default="0,60,120",
                        type=lambda text: [int(d) for d in text.split(",")])
    parser.add_argument("--displays", default="sway,xvfb")
    args = parser.parse_args()
    if args.bin:
        os.environ["TOLVEX_BIN"] = os.path.abspath(args.bin)
    servers = {"sway": desktop.Sway, "xvfb": desktop.Xvfb}
    bus = desktop.SessionBus()
    try:
        for name in args.displays.split(","):
            screen = servers[name]()
            try:
                measure(name, screen, bus, args)
            finally:
                screen.stop()
    finally:
        bus.stop()


if __name__ == "__main__":
    main()
