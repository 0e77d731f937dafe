#!/usr/bin/python3
"""Takes the README's two pictures under a headless sway.

Not part of the test run. Packages: those of scripts/waybar-demo.py (waybar,
fonts-font-awesome, sway, grim, the wayland and gcc packages for its virtual
pointer) and imagemagick.

    scripts/screenshots.py [--bin BIN] [--out DIR]     (default DIR: docs/)

- DIR/bar-tooltip.png: Waybar with the README's Waybar block and style, fed by
  `BIN watch` from the test bench's fake UDisks2 (tests/fixtures/udisks/
  sample.json: a mounted stick, an unmounted disk, a locked LUKS volume),
  the pointer on the module so that its tooltip shows.
- DIR/popup.png: the popup (`menu` in gui mode) with examples/theme.css on
  the light and on the dark Adwaita theme, side by side, a device's submenu
  open and an action under the pointer (a fake `hyprctl` reports the pointer).

The stick's mount point is made as /run/media/demo/STICK, so that its sizes
are those of a real filesystem; what is made there is removed afterwards.
Everything started here is stopped and waited for by pid.
"""

import argparse
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "lib"))

import desktop  # noqa: E402
import readme  # noqa: E402
import trees  # noqa: E402
from bench import Bench, end_process, wait_until  # noqa: E402

_spec = importlib.util.spec_from_file_location("waybar_demo",
                                               os.path.join(TOP, "scripts", "waybar-demo.py"))
waybar_demo = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(waybar_demo)

WALLPAPER = (0x4a, 0x55, 0x68)
BAR_HEIGHT = waybar_demo.BAR_HEIGHT
MOUNT = "/run/media/demo/STICK"
STICK = trees.block_path("sdb1")
BAR_STYLE = """
* { font-family: "DejaVu Sans", "FontAwesome"; font-size: 14px; border: none;
    border-radius: 0; min-height: 0; }
window#waybar { background: #1d2021; color: #ebdbb2; }
"""


def sample_tree():
    doc = trees.fixture("sample.json")
    trees.objects(doc)[STICK][trees.FS]["MountPoints"] = trees.mount_list(MOUNT)
    return doc


def made_dirs(path):
    """Creates PATH; returns the directories that did not exist, deepest first."""
    made = []
    while not os.path.exists(path):
        made.append(path)
        path = os.path.dirname(path)
    for p in reversed(made):
        os.mkdir(p)
    return made


def crop(src, geometry, dst):
    subprocess.run(["convert", src, "-crop", geometry, "+repage", "-strip", dst], check=True)


class Shots:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.out = os.path.abspath(args.out)
        self.work = tempfile.mkdtemp(prefix="tolvex-shots-")
        self.procs = []
        self.made = []
        self.bench = self.session = self.sway = None

    def start(self):
        os.makedirs(self.out, exist_ok=True)
        self.made = made_dirs(MOUNT)
        self.bench = Bench(doc=sample_tree())
        self.session = desktop.SessionBus()
        self.sway = desktop.Sway()
        self.sway.swaymsg("output", "HEADLESS-1", "bg", "#%02x%02x%02x" % WALLPAPER,
                          "solid_color")
        wait_until(lambda: self.sway.pixel(2, 700) == WALLPAPER, 10, "the wallpaper")
        self.env = desktop.client_env(self.sway, self.session, base=self.bench.env)

    def stop(self):
        for p in self.procs:
            end_process(p)
        for thing in (self.sway, self.session, self.bench):
            if thing is not None:
                thing.stop()
        for p in self.made:
            os.rmdir(p)
        shutil.rmtree(self.work, ignore_errors=True)

    def spawn(self, argv, env, **kw):
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, cwd=self.work, **kw)
        self.procs.append(proc)
        return proc

    def shot(self, name):
        return self.sway.screenshot(os.path.join(self.work, name + ".png"))

    def bar_and_tooltip(self):
        bar = waybar_demo.bar_config(self.bin)
        config, style = (os.path.join(self.work, n) for n in ("waybar.json", "style.css"))
        with open(config, "w") as f:
            json.dump(bar, f)
        with open(style, "w") as f:
            f.write(BAR_STYLE + readme.block("waybar-style"))
        with open(os.path.join(self.work, "waybar.log"), "wb") as log:
            waybar = self.spawn(["waybar", "-c", config, "-s", style], self.env,
                                stdout=log, stderr=log)
        bar_bg = (0x1d, 0x20, 0x21)
        wait_until(lambda: set(self.sway.region(1230, 0, 50, BAR_HEIGHT))
                   - {bar_bg}, 20, "the module's icon")
        tool = waybar_demo.build_pointer_tool(self.work)
        if tool is None:
            sys.exit("screenshots: no virtual pointer, so no tooltip")
        pointer = self.spawn([tool, "1262", "15", "1280", "720"], self.env, stdout=subprocess.PIPE)
        if pointer.stdout.readline() != b"ready\n":
            sys.exit("screenshots: the virtual pointer did not start")
        wait_until(lambda: set(self.sway.region(600, BAR_HEIGHT + 2, 680, 100))
                   - {WALLPAPER}, 20, "the tooltip")
        time.sleep(0.5)  # the tooltip fades in
        crop(self.shot("bar"), "700x130+580+0", os.path.join(self.out, "bar-tooltip.png"))
        for proc in (pointer, waybar):
            end_process(proc)
            self.procs.remove(proc)

    def popup(self, gtk_theme):
        pointer = desktop.FakePointer(self.bench.programs.dir)
        user_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "tolvex-storage")
        os.makedirs(user_dir, exist_ok=True)
        with open(os.path.join(user_dir, "config.json"), "w") as f:
            f.write('{"mode": "gui"}')
        shutil.copy(os.path.join(TOP, "examples", "theme.css"), user_dir)
        env = dict(self.env, GTK_THEME=gtk_theme)
        x, y = 24, 0  # the menu at (24, 12), rows of 29 below its 5-pixel border and padding
        popup = self.spawn([self.bin, "menu", "--x", str(x), "--y", str(y)], env)
        wait_until(lambda: self.sway.pixel(x + 150, y + 14) != WALLPAPER, 20, "the popup")
        row = y + 12 + 5 + 29 + 14  # the second device row, the unmounted disk
        pointer.move(x + 200, row)
        wait_until(lambda: self.sway.pixel(x + 284 + 70, row) != WALLPAPER, 20, "the submenu")
        pointer.move(x + 284 + 100, row + 29)
        time.sleep(0.5)
        path = os.path.join(self.work, "popup-%s.png" % gtk_theme.replace(":", "-"))
        crop(self.shot("popup"), "460x190+%d+%d" % (x - 12, y + 2), path)
        end_process(popup)
        self.procs.remove(popup)
        pointer.hide()
        return path

    def run(self):
        self.start()
        self.bar_and_tooltip()
        light, dark = self.popup("Adwaita"), self.popup("Adwaita:dark")
        subprocess.run(["convert", light, dark, "+append", "-strip",
                        os.path.join(self.out, "popup.png")], check=True)
        for name in ("bar-tooltip.png", "popup.png"):
            print(os.path.join(self.out, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(TOP, "build", "bin", "tolvex-storage"))
    parser.add_argument("--out", default=os.path.join(TOP, "docs"))
    args = parser.parse_args()
    for tool in ("waybar", "sway", "grim", "setpriv", "dbus-daemon", "convert", "swaybg"):
        if shutil.which(tool) is None:
            sys.exit("screenshots: %s is not installed (see the top of this script)" % tool)
    os.environ["TOLVEX_BIN"] = os.path.abspath(args.bin)
    shots = Shots(args)
    try:
        shots.run()
    finally:
        shots.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
