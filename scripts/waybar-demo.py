#!/usr/bin/python3
"""Real Waybar showing `tolvex-storage watch` under a headless sway.

Not part of the test run. Packages (install them by hand, as root):
    apt-get install waybar fonts-font-awesome sway grim dbus-daemon \
        python3-dbus python3-gi util-linux
(util-linux for setpriv; sway runs as nobody since it refuses root.)

    scripts/waybar-demo.py [--bin BIN] [--out DIR] [--once-loop]

Waybar's custom module runs `exec BIN --config CFG watch` with return-type
json, no interval and no signal, against a private system bus with the test
bench's fake UDisks2. The script changes the fake's tree (empty, a stick
plugged in, the stick mounted through `BIN mount`, the stick pulled out) and
after each step waits until the module's per-class background colour shows,
read back as one pixel with grim; a screenshot of each step goes to DIR
(default /tmp/tolvex-waybar-demo). The stick's label holds "&" and "<", which
reach Waybar only inside the tooltip, so a hover is attempted too (sway's
headless seat has no pointer; see below). Waybar's log must hold no error.

--once-loop feeds Waybar from `BIN once` every 0.3 s instead of `watch`,
for trying the pipeline with a build that has no watch loop.

Exit status: 0 when every step showed and the log is clean, 1 otherwise.
Everything started here is stopped and waited for by pid.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "lib"))

import desktop  # noqa: E402
from bench import Bench, end_process, typed  # noqa: E402

# Module backgrounds per class; the bar itself is dark grey.
BAR = (0x20, 0x20, 0x20)
COLOURS = {"empty": (0xc0, 0x00, 0x00), "unmounted": (0x00, 0x00, 0xc0),
           "mounted": (0x00, 0xa0, 0x00)}
# A pixel inside the module's left padding (no glyph there).
PROBE = (3, 4)
BAR_HEIGHT = 30

STYLE = """
* { font-family: "FontAwesome", "DejaVu Sans"; font-size: 16px; border: none;
    border-radius: 0; min-height: 0; }
window#waybar { background: #202020; color: #ffffff; }
#custom-storage { padding: 0 12px; }
#custom-storage.empty { background: #c00000; }
#custom-storage.unmounted { background: #0000c0; }
#custom-storage.mounted { background: #00a000; }
tooltip { background: #ffffe0; }
tooltip label { color: #000000; }
"""

STICK = "/org/freedesktop/UDisks2/block_devices/sdb1"
DRIVE = "/org/freedesktop/UDisks2/drives/Demo_Stick_0001"
LABEL = "Tom & Jerry <b>"
MANAGER = ("/org/freedesktop/UDisks2/Manager", {
    "org.freedesktop.UDisks2.Manager": {"Version": typed("s", "2.9.4")}})


def tree(*objects):
    return {"type": "a{oa{sa{sv}}}", "data": [dict(objects)]}


def stick_tree(mount_point=None):
    mounts = [mount_point + "\0"] if mount_point else []
    doc = tree(MANAGER, (DRIVE, {"org.freedesktop.UDisks2.Drive": {
        "Vendor": typed("s", "Demo"), "Model": typed("s", "Stick"),
        "Removable": typed("b", True), "MediaRemovable": typed("b", True),
        "Ejectable": typed("b", True), "Optical": typed("b", False)}}),
        (STICK, {"org.freedesktop.UDisks2.Block": {
            "Device": typed("ay", "/dev/sdb1\0"), "PreferredDevice": typed("ay", "/dev/sdb1\0"),
            "Drive": typed("o", DRIVE), "Size": typed("t", 15630073856),
            "ReadOnly": typed("b", False), "IdLabel": typed("s", LABEL),
            "IdType": typed("s", "ext4"), "IdUsage": typed("s", "filesystem"),
            "HintName": typed("s", ""), "HintIgnore": typed("b", False),
            "HintSystem": typed("b", False)},
            "org.freedesktop.UDisks2.Filesystem": {"MountPoints": typed("aay", mounts),
                                                   "Size": typed("t", 0)}}))
    doc["mount_points"] = {STICK: "/tmp"}
    return doc


def empty_tree():
    return tree(MANAGER)


def children_of(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


def process_state(pid):
    """'R', 'S', ... ; 'Z' for a zombie; None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


class Demo:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin)
        self.out = args.out
        self.failures = []
        self.bench = self.session = self.sway = self.waybar = None
        self.pointer = None
        self.waybar_log = os.path.join(self.out, "waybar.log")

    # Set-up -------------------------------------------------------------

    def start(self):
        os.makedirs(self.out, exist_ok=True)
        self.bench = Bench(doc=empty_tree())
        self.session = desktop.SessionBus()
        self.sway = desktop.Sway()
        self.config_path = self.bench.write_config({"hide_when_empty": False})
        if self.args.once_loop:
            once = "%s --config %s once" % (shlex.quote(self.bin), shlex.quote(self.config_path))
            producer = "while %s; do sleep 0.3; done" % once
        else:
            producer = "exec %s --config %s watch" % (shlex.quote(self.bin),
                                                      shlex.quote(self.config_path))
        bar = {
            "layer": "top", "position": "top", "height": BAR_HEIGHT,
            "modules-left": ["custom/storage"], "modules-center": [], "modules-right": [],
            "custom/storage": {
                "exec": producer, "return-type": "json", "format": "{} {icon}",
                "format-icons": {"storage-empty": "empty", "storage-unmounted": "unmounted",
                                 "storage-mounted": "mounted"},
            },
        }
        wb_dir = os.path.join(self.bench.dir, "waybar")
        os.makedirs(wb_dir)
        with open(os.path.join(wb_dir, "config"), "w") as f:
            json.dump(bar, f, indent=1)
        with open(os.path.join(wb_dir, "style.css"), "w") as f:
            f.write(STYLE)
        self.env = desktop.client_env(self.sway, self.session, base=self.bench.env)
        self.env["LC_ALL"] = "C.UTF-8"
        with open(self.waybar_log, "wb") as log:
            self.waybar = subprocess.Popen(
                ["waybar", "-c", os.path.join(wb_dir, "config"),
                 "-s", os.path.join(wb_dir, "style.css")],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                cwd=self.bench.dir)
        print("waybar pid %d, producer: %s" % (self.waybar.pid, producer))

    def stop(self):
        producers = []
        if self.waybar is not None:
            producers = [p for p in children_of(self.waybar.pid)
                         if os.path.basename(self.bin) in command_line(p)
                         or "sh" in command_line(p)]
            end_process(self.waybar)
            self.waybar = None
        # Waybar's death signal reaches the producer (its own process after
        # "exec"); an orphan would show here as a live process, a zombie is ended.
        deadline = time.monotonic() + 3
        while producers and time.monotonic() < deadline:
            producers = [p for p in producers if process_state(p) not in (None, "Z")]
            time.sleep(0.05)
        for p in producers:
            self.fail("producer %d (%s) outlived Waybar" % (p, command_line(p)))
        if self.pointer is not None:
            end_process(self.pointer)
        for thing in (self.sway, self.session, self.bench):
            if thing is not None:
                thing.stop()

    # Checks -------------------------------------------------------------

    def fail(self, text):
        print("FAIL: " + text)
        self.failures.append(text)

    def current_line(self):
        r = self.bench.run("--config", self.config_path, "once")
        # Non-ASCII as \u escapes, so the private-use icon shows in a terminal.
        return json.dumps(json.loads(r.out), separators=(",", ":"))

    def expect(self, step, cls):
        want = COLOURS[cls]
        seen = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.waybar.poll() is not None:
                break
            try:
                seen = self.sway.pixel(*PROBE)
            except subprocess.CalledProcessError:
                seen = None
            if seen == want:
                break
            time.sleep(0.05)
        shot = os.path.join(self.out, "%s.png" % step)
        self.sway.screenshot(shot)
        status = "ok" if seen == want else "FAIL"
        print("%-10s class %-9s pixel %s = %s, want %s: %s  (%s)" % (
            step, cls, PROBE, seen and "#%02x%02x%02x" % seen, "#%02x%02x%02x" % want,
            status, shot))
        print("           once now prints %s" % self.current_line())
        if seen != want:
            self.fail("%s: module background %s, want %s" % (step, seen, want))

    def hover(self):
        """Moves a virtual pointer over the module so GTK renders the tooltip,
        which is where the label's "&" and "<" end up. Needs a helper that
        speaks wlr-virtual-pointer; without one the step is reported as skipped."""
        tool = shutil.which("tolvex-demo-pointer") or os.path.join(self.out, "vpointer")
        if not os.access(tool, os.X_OK):
            print("hover      skipped: no virtual-pointer helper, tooltip not rendered")
            return False
        self.pointer = subprocess.Popen([tool, "20", "15"], env=self.env,
                                        stdin=subprocess.DEVNULL)
        time.sleep(1.5)
        shot = os.path.join(self.out, "tooltip.png")
        self.sway.screenshot(shot)
        print("hover      screenshot with tooltip: %s" % shot)
        return True

    def check_log(self):
        with open(self.waybar_log, errors="replace") as f:
            text = f.read()
        bad = [line for line in text.splitlines()
               if re.search(r"error|Failed to set text|stopped unexpectedly", line, re.I)]
        print("waybar log: %d lines, %d with error/Failed to set text (%s)" % (
            len(text.splitlines()), len(bad), self.waybar_log))
        for line in bad:
            self.fail("waybar log: " + line)

    def run(self):
        self.start()
        self.expect("1-empty", "empty")
        self.bench.udisks.load(doc=stick_tree())
        self.expect("2-plugged", "unmounted")
        r = self.bench.run("mount", "/dev/sdb1")
        print("           tolvex-storage mount /dev/sdb1: status %d %s" % (r.status,
                                                                          r.err.strip()))
        self.expect("3-mounted", "mounted")
        self.hover()
        self.bench.udisks.load(doc=empty_tree())
        self.expect("4-pulled", "empty")
        self.check_log()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(TOP, "build", "bin", "tolvex-storage"))
    parser.add_argument("--out", default="/tmp/tolvex-waybar-demo")
    parser.add_argument("--once-loop", action="store_true")
    args = parser.parse_args()
    for tool in ("waybar", "sway", "grim", "setpriv", "dbus-daemon"):
        if shutil.which(tool) is None:
            sys.exit("waybar-demo: %s is not installed (see the top of this script)" % tool)
    if not os.access(args.bin, os.X_OK):
        sys.exit("waybar-demo: no executable at %s (use --bin)" % args.bin)
    os.environ["TOLVEX_BIN"] = os.path.abspath(args.bin)
    demo = Demo(args)
    try:
        demo.run()
    finally:
        demo.stop()
    print("%d failure(s)" % len(demo.failures))
    return 1 if demo.failures else 0


if __name__ == "__main__":
    sys.exit(main())
