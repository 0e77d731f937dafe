#!/usr/bin/python3
"""Real Waybar showing `tolvex-storage watch` under a headless sway.

Not part of the test run. Packages (install them by hand, as root):
    apt-get install waybar fonts-font-awesome sway grim dbus-daemon \
        python3-dbus python3-gi util-linux libwayland-dev libwayland-bin gcc pkg-config
(util-linux for setpriv, since sway refuses root and runs as nobody; the
wayland packages build the small virtual-pointer client used for the hover.)

    scripts/waybar-demo.py [--bin BIN] [--out DIR] [--once-loop]

The bar's module is the README's Waybar block as it stands (between its
"block: waybar" marker and the closing fence), with BIN in place of the
installed `tolvex-storage`: `exec BIN watch`, return-type json, no interval
and no signal, format-icons keyed by alt, added to modules-right. It runs against a
private system bus with the test bench's fake UDisks2. The script changes the
fake's tree (empty, a stick plugged in, the stick mounted through `BIN mount`,
the stick pulled out) and after each step waits until the module's per-class
background colour shows (or the bar's own colour where the module hides),
read back as one pixel with grim; a screenshot of each step goes to DIR
(default /tmp/tolvex-waybar-demo). The stick's label holds "&" and "<", which
reach Waybar only inside the tooltip: a virtual pointer hovers the module until
the tooltip is drawn. Waybar's log must hold no error. A last control run
feeds the same bar an unescaped tooltip, to show that the log check catches
GTK's "Failed to set text".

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
import readme  # noqa: E402
from bench import Bench, end_process, typed  # noqa: E402
from procs import children_of, command_line, process_state  # noqa: E402
from trees import FS, block, block_path, doc, drive, drive_path, manager  # noqa: E402

# Module backgrounds per class; the bar itself is dark grey.
BAR = (0x20, 0x20, 0x20)
COLOURS = {"empty": (0xc0, 0x00, 0x00), "unmounted": (0x00, 0x00, 0xc0),
           "mounted": (0x00, 0xa0, 0x00), "hidden": BAR}
# A pixel inside the module's right padding (no glyph there): the README puts
# it last in modules-right, at the bar's right end.
PROBE = (1276, 4)
POINTER = (1262, 15)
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

STICK = block_path("sdb1")
DRIVE = drive_path("Demo_Stick_0001")
LABEL = "Tom & Jerry <b>"
TOOLTIP_BG = (0xff, 0xff, 0xe0)


def stick_tree(mount_point=None):
    stick = block("/dev/sdb1", DRIVE, LABEL, size=15630073856, mount=mount_point,
                  IdUsage=typed("s", "filesystem"), HintSystem=typed("b", False))
    stick[FS]["Size"] = typed("t", 0)
    return doc(manager(), {DRIVE: drive("Stick", "Demo", removable=True, ejectable=True,
                                        media_removable=True), STICK: stick},
               mount_points={STICK: "/tmp"})


def empty_tree():
    return doc(manager())


# A pointer for the hover: sway's headless seat has none, and Debian packages
# no virtual-pointer tool, so the small client in scripts/vpointer is built here.
POINTER_DIR = os.path.join(TOP, "scripts", "vpointer")


def build_pointer_tool(directory):
    """The virtual-pointer client built in DIRECTORY, or None (with the reason printed)."""
    tool = os.path.join(directory, "vpointer")
    xml = os.path.join(POINTER_DIR, "wlr-virtual-pointer-unstable-v1.xml")
    source = os.path.join(POINTER_DIR, "vpointer.c")
    header, code = (os.path.join(directory, n) for n in ("vp-client.h", "vp-protocol.c"))
    try:
        subprocess.run(["wayland-scanner", "client-header", xml, header], check=True)
        subprocess.run(["wayland-scanner", "private-code", xml, code], check=True)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "wayland-client"],
                               check=True, stdout=subprocess.PIPE, text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-I", directory, "-o", tool, source, code] + flags,
                       check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print("hover      no virtual-pointer client (%s); needs libwayland-dev, "
              "libwayland-bin, gcc" % e)
        return None
    return tool


def bar_config(binary, producer=None):
    """A top bar BAR_HEIGHT high with the README's Waybar block, BINARY in
    place of `tolvex-storage` in its exec; PRODUCER replaces the whole exec."""
    bar = {"layer": "top", "position": "top", "height": BAR_HEIGHT,
           "modules-left": [], "modules-center": [], "modules-right": ["custom/storage"]}
    bar.update(readme.json_block("waybar"))
    module = bar["custom/storage"]
    if producer is None:
        words = module["exec"].split()
        if "tolvex-storage" not in words:
            sys.exit("the README's exec runs no tolvex-storage: %s" % module["exec"])
        producer = " ".join(shlex.quote(binary) if w == "tolvex-storage" else w for w in words)
    module["exec"] = producer
    return bar


def tooltip_showing(sway):
    """True when the tooltip's background colour is anywhere below the bar."""
    return TOOLTIP_BG in set(sway.region(0, BAR_HEIGHT, 1280, 300))


class Demo:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin)
        self.out = args.out
        self.failures = []
        self.bench = self.session = self.sway = self.waybar = None
        self.pointer = None
        self.pointer_tool = None

    # Set-up -------------------------------------------------------------

    def start(self):
        os.makedirs(self.out, exist_ok=True)
        self.bench = Bench(doc=empty_tree())
        self.session = desktop.SessionBus()
        self.sway = desktop.Sway()
        self.env = desktop.client_env(self.sway, self.session, base=self.bench.env)
        self.env["LC_ALL"] = "C.UTF-8"
        self.pointer_tool = build_pointer_tool(self.bench.dir)

    def start_waybar(self, name, producer=None):
        """A bar with the README's block; PRODUCER replaces its whole exec."""
        bar = bar_config(self.bin, producer)
        producer = bar["custom/storage"]["exec"]
        wb_dir = os.path.join(self.bench.dir, "waybar-" + name)
        os.makedirs(wb_dir)
        with open(os.path.join(wb_dir, "config"), "w") as f:
            json.dump(bar, f, indent=1)
        with open(os.path.join(wb_dir, "style.css"), "w") as f:
            f.write(STYLE)
        self.waybar_log = os.path.join(self.out, "waybar-%s.log" % name)
        with open(self.waybar_log, "wb") as log:
            self.waybar = subprocess.Popen(
                ["waybar", "-c", os.path.join(wb_dir, "config"),
                 "-s", os.path.join(wb_dir, "style.css")],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                cwd=self.bench.dir)
        print("waybar pid %d, exec: %s" % (self.waybar.pid, producer))

    def stop_waybar(self):
        if self.waybar is None:
            return
        self.unhover()
        producers = children_of(self.waybar.pid)
        names = {p: command_line(p) for p in producers}
        end_process(self.waybar)
        self.waybar = None
        # Waybar's death signal reaches the producer (its own process after
        # "exec"); an orphan shows here as a live process. PID 1 reaps nothing,
        # so an ended one may stay a zombie.
        deadline = time.monotonic() + 3
        while producers and time.monotonic() < deadline:
            producers = [p for p in producers if process_state(p) not in (None, "Z")]
            time.sleep(0.05)
        for p in producers:
            self.fail("producer %d (%s) outlived Waybar" % (p, names[p]))
        if not producers:
            print("waybar stopped; its producer ended with it (%s)" %
                  ", ".join(names.values()))

    def stop(self):
        self.stop_waybar()
        for thing in (self.sway, self.session, self.bench):
            if thing is not None:
                thing.stop()

    # Checks -------------------------------------------------------------

    def fail(self, text):
        print("FAIL: " + text)
        self.failures.append(text)

    def current_line(self):
        r = self.bench.run("once")
        # Non-ASCII as \\u escapes, so the private-use icon shows in a terminal.
        return json.dumps(json.loads(r.out), separators=(",", ":"))

    def expect(self, step, cls, show_line=True):
        want = COLOURS[cls]
        seen = None
        began = time.monotonic()
        deadline = began + 10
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
        took = time.monotonic() - began
        shot = os.path.join(self.out, "%s.png" % step)
        self.sway.screenshot(shot)
        status = "ok" if seen == want else "FAIL"
        print("%-10s class %-9s pixel %s = %s, want %s: %s after %.0f ms  (%s)" % (
            step, cls, PROBE, seen and "#%02x%02x%02x" % seen, "#%02x%02x%02x" % want,
            status, took * 1000, shot))
        if show_line:
            print("           once now prints %s" % self.current_line())
        if seen != want:
            self.fail("%s: module background %s, want %s" % (step, seen, want))

    def hover(self, step):
        """Puts a virtual pointer on the module and waits for GTK's tooltip.
        True when it showed; None when no pointer could be had."""
        if self.pointer_tool is None:
            print("hover      skipped: the tooltip is not rendered")
            return None
        self.pointer = subprocess.Popen([self.pointer_tool, str(POINTER[0]), str(POINTER[1]),
                                         "1280", "720"],
                                        env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE)
        if self.pointer.stdout.readline() != b"ready\n":
            print("hover      skipped: the virtual pointer did not start")
            self.unhover()
            return None
        deadline = time.monotonic() + 5
        shown = False
        while not shown and time.monotonic() < deadline:
            time.sleep(0.1)
            shown = tooltip_showing(self.sway)
        shot = os.path.join(self.out, "%s.png" % step)
        self.sway.screenshot(shot)
        print("%-10s tooltip %s  (%s)" % (step, "shown" if shown else "NOT shown", shot))
        return shown

    def unhover(self):
        if self.pointer is not None:
            end_process(self.pointer)
            self.pointer = None

    def log_problems(self):
        with open(self.waybar_log, errors="replace") as f:
            lines = f.read().splitlines()
        bad = [line for line in lines
               if re.search(r"error|Failed to set text|stopped unexpectedly", line, re.I)]
        return lines, bad

    def check_log(self):
        lines, bad = self.log_problems()
        print("waybar log: %d lines, %d with error/Failed to set text (%s)" % (
            len(lines), len(bad), self.waybar_log))
        for line in bad:
            self.fail("waybar log: " + line)

    def control(self):
        """The same bar fed an unescaped tooltip: the log check must catch it."""
        raw = json.dumps({"alt": "storage-mounted", "text": "x", "class": ["storage", "mounted"],
                          "tooltip": "Removable devices\n" + LABEL})
        self.start_waybar("control", "printf '%%s\\n' %s; exec sleep 600" % shlex.quote(raw))
        self.expect("c-raw", "mounted", show_line=False)
        shown = self.hover("c-tooltip")
        time.sleep(0.3)
        lines, bad = self.log_problems()
        caught = any("Failed to set text" in line for line in bad)
        print("control    unescaped %r in the tooltip: log %s \"Failed to set text\"" % (
            LABEL, "has" if caught else "lacks"))
        if shown is not None and not caught:
            self.fail("control: the raw tooltip left no markup error in the log")
        self.stop_waybar()

    def run(self):
        self.start()
        producer = None
        if self.args.once_loop:
            producer = "while %s once; do sleep 0.3; done" % shlex.quote(self.bin)
        self.start_waybar("watch", producer)
        # The README's format-icons give "storage-empty" no icon: the module hides.
        self.expect("1-empty", "hidden")
        self.bench.udisks.load(doc=stick_tree())
        self.expect("2-plugged", "unmounted")
        r = self.bench.run("mount", "/dev/sdb1")
        print("           tolvex-storage mount /dev/sdb1: status %d %s" % (r.status,
                                                                          r.err.strip()))
        self.expect("3-mounted", "mounted")
        if self.hover("3-tooltip") is False:
            self.fail("the tooltip did not show under the pointer")
        self.unhover()
        self.bench.udisks.load(doc=empty_tree())
        self.expect("4-pulled", "hidden")
        self.check_log()
        self.stop_waybar()
        self.control()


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
