"""Displays for desktop tests: headless sway (Wayland, layer-shell), Xvfb (X11)
and a private session bus for GTK clients.

Usage (each class is also a context manager; stop() is safe to call twice):

    import desktop
    bus = desktop.SessionBus()            # private session bus, GTK needs one
    sway = desktop.Sway()                  # headless sway, run as nobody
    env = desktop.client_env(sway, bus)    # os.environ + what a client needs
    subprocess.run(["grim", "shot.png"], env=env)
    sway.swaymsg("-t", "get_tree")         # parsed JSON of an IPC query
    sway.screenshot(path); sway.pixel(x, y) -> (r, g, b)
    sway.region(x, y, w, h) -> [(r, g, b), ...]   # row by row
    sway.type_keys("-s", "150", "-k", "Escape")   # wtype

    x = desktop.Xvfb()                     # DISPLAY=:N, 1280x720x24
    env = desktop.client_env(x, bus)
    x.xdotool("mousemove", "10", "10", "click", "1")
    x.screenshot(path); x.pixel(x, y)      # through GDK in this process

    pointer = desktop.FakePointer(bin_dir)  # a `hyprctl` in bin_dir (put it first on PATH)
    pointer.move(150, 90)                   # `hyprctl cursorpos -j` now prints {"x":150,"y":90}
    pointer.hide()                          # ... and now fails with status 1
    desktop.FakePointer(bin_dir, delay=0.06)  # each answer 60 ms late
    desktop.FakePointer(bin_dir, hang=True)   # never answers
    pointer.pids(); pointer.running()       # every run's pid; those still there

    desktop.require_programs("sway", "grim")   # exits 77 when one is missing
    desktop.skip_module("reason")               # prints the reason, exits 77

client_env() removes DISPLAY, WAYLAND_DISPLAY, SWAYSOCK and the session bus of
the caller's environment, then adds those of the displays given, plus
NO_AT_BRIDGE=1 and GDK_BACKEND matching the display, so GTK neither reaches
the developer's own desktop nor starts accessibility helpers that outlive the
test. Pass `base=` to start from another environment (e.g. the system-bus
bench's).

A display that does not come up raises DisplayError (with the server's log);
tests usually turn that into skip_module(). Start-up: sway about 0.1 s, Xvfb
about 0.3 s. Everything started here is stopped by pid (never by name) and
reaped, since PID 1 on these machines does not reap orphans.
"""

import glob
import json
import os
import pwd
import re
from shlex import quote as shlex_quote
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from procs import (BenchError, command_line, end_process, poll_until,  # noqa: E402
                   process_state, read_text, start_dbus_daemon)

SKIP = 77

try:
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk as _Gdk
    # Only ever X11 displays opened by name here, whatever the caller's
    # GDK_BACKEND says.
    _Gdk.set_allowed_backends("x11")
except (ImportError, ValueError):
    _Gdk = None

__all__ = ["DisplayError", "SessionBus", "Sway", "Xvfb", "client_env", "FakePointer", "require_programs",
           "skip_module", "SKIP"]


class DisplayError(RuntimeError):
    pass


def skip_module(reason):
    """Ends the test program with the skip status; the reason goes to stderr."""
    sys.stderr.write("SKIP: %s\n" % reason)
    sys.stderr.flush()
    sys.exit(SKIP)


def require_programs(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        skip_module("not installed: " + ", ".join(missing))


class _Server:
    """Common lifetime handling: a temp dir, one process, a log file."""

    def __init__(self):
        self.proc = None
        self.dir = tempfile.mkdtemp(prefix="tolvex-%s-" % type(self).__name__.lower())
        self.log_path = os.path.join(self.dir, "server.log")

    def log(self):
        return read_text(self.log_path)

    def stop(self):
        end_process(self.proc, timeout=3.0)
        self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _run(self, argv, **kw):
        """A client of this server, run to its end."""
        env = dict(os.environ)
        env.update(self.env())
        return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, timeout=20, **kw)

    def _fail(self, what):
        text = self.log()
        self.stop()
        raise DisplayError("%s did not start: %s" % (what, text[-2000:]))


class SessionBus(_Server):
    """A private dbus-daemon of type session; `address` is its address."""

    def __init__(self):
        super().__init__()
        config = os.path.join(self.dir, "session.conf")
        socket = os.path.join(self.dir, "bus")
        self.address = "unix:path=" + socket
        with open(config, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <auth>EXTERNAL</auth>
  <listen>%s</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % self.address)
        with open(self.log_path, "w") as log:
            try:
                self.proc = start_dbus_daemon(config, self.dir, log)
            except BenchError:
                self._fail("dbus-daemon")

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}


class Sway(_Server):
    """Headless sway with layer-shell, run as nobody (it refuses root).

    Root clients connect through `env()`. Output HEADLESS-1, 1280x720.
    """

    WIDTH, HEIGHT = 1280, 720

    def __init__(self, extra_config=""):
        super().__init__()
        require_programs("sway", "setpriv")
        nobody = pwd.getpwnam("nobody")
        self.run_dir = os.path.join(self.dir, "run")
        os.mkdir(self.run_dir, 0o700)
        os.chown(self.run_dir, nobody.pw_uid, nobody.pw_gid)
        config = os.path.join(self.dir, "sway.conf")
        with open(config, "w") as f:
            f.write("xwayland disable\n")
            f.write("output HEADLESS-1 resolution %dx%d position 0 0\n" % (self.WIDTH,
                                                                          self.HEIGHT))
            f.write(extra_config)
        os.chmod(self.dir, 0o755)
        os.chmod(config, 0o644)
        env = {"PATH": "/usr/bin:/bin", "HOME": self.run_dir, "XDG_RUNTIME_DIR": self.run_dir,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(
                ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                 "sway", "-d", "-c", config],
                env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

        def ready():
            socks = glob.glob(os.path.join(self.run_dir, "sway-ipc.*.sock"))
            displays = [p for p in glob.glob(os.path.join(self.run_dir, "wayland-*"))
                        if not p.endswith(".lock")]
            return (socks[0], os.path.basename(displays[0])) if socks and displays else None

        found = poll_until(ready, 10.0, step=0.01, proc=self.proc)
        if not found:
            self._fail("sway")
        self.swaysock, self.wayland_display = found
        # The IPC socket appears before the outputs are configured.
        if not poll_until(self._has_output, 5.0, step=0.01, proc=self.proc):
            self._fail("sway output")

    def _has_output(self):
        try:
            return bool(self.swaymsg("-t", "get_outputs"))
        except (subprocess.CalledProcessError, ValueError):
            return False

    def env(self):
        return {"XDG_RUNTIME_DIR": self.run_dir, "WAYLAND_DISPLAY": self.wayland_display,
                "SWAYSOCK": self.swaysock, "GDK_BACKEND": "wayland"}

    def swaymsg(self, *args):
        out = self._run(["swaymsg", "-r"] + list(args), stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, check=True).stdout
        return json.loads(out) if out.strip() else None

    def screenshot(self, path):
        self._run(["grim", path], check=True)
        return path

    def pixel(self, x, y):
        out = self._run(["grim", "-g", "%d,%d 1x1" % (x, y), "-t", "ppm", "-"],
                        stdout=subprocess.PIPE, check=True).stdout
        return tuple(out[-3:])

    def region(self, x, y, w, h):
        """The pixels of a screen rectangle, row by row, as (r, g, b)."""
        out = self._run(["grim", "-g", "%d,%d %dx%d" % (x, y, w, h), "-t", "ppm", "-"],
                        stdout=subprocess.PIPE, check=True).stdout
        pixels = out.split(b"\n", 3)[3]  # binary PPM: after "P6", "W H" and "255"
        return [tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)]

    def type_keys(self, *args):
        """wtype ARGS; give "-s", "150" first or the key may be lost."""
        self._run(["wtype"] + list(args), check=True)

    def layer_surfaces(self):
        """Layer-shell surfaces created so far, from sway's debug log: a list of
        dicts with "namespace", "layer" (0 background .. 3 overlay), "anchor"
        (bits: 1 top, 2 bottom, 4 left, 8 right)."""
        found = []
        for m in re.finditer(r"new layer surface: namespace (\S*) layer (\d+) anchor (\d+)",
                             self.log()):
            found.append({"namespace": m.group(1), "layer": int(m.group(2)),
                          "anchor": int(m.group(3))})
        return found


class Xvfb(_Server):
    """Xvfb on a display number it picks itself; 1280x720x24, no access control."""

    WIDTH, HEIGHT = 1280, 720

    def __init__(self):
        self._gdk_display = None
        super().__init__()
        require_programs("Xvfb")
        # -displayfd: the server takes the first free number and reports it,
        # so parallel test programs never share (or fight over) a display.
        read_end, write_end = os.pipe()
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "%dx%dx24" % (self.WIDTH, self.HEIGHT), "-nolisten", "tcp", "-ac"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10
        os.set_blocking(read_end, False)
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                chunk = None
            if chunk == b"":
                break  # the server ended without a display
            if chunk:
                number += chunk
            else:
                time.sleep(0.01)
        os.close(read_end)
        if not number.strip().isdigit():
            self._fail("Xvfb")
        self.display = ":" + number.strip().decode()
        self._gdk_display = None

    def env(self):
        return {"DISPLAY": self.display, "GDK_BACKEND": "x11"}

    def xdotool(self, *args):
        return self._run(["xdotool"] + list(args), stdout=subprocess.PIPE, check=True).stdout

    def screenshot(self, path):
        self._run(["import", "-window", "root", path], check=True)
        return path

    def pixel(self, x, y):
        """(r, g, b) of one screen pixel. Read through GDK on a connection of
        this process (well under a millisecond, so a test can poll it without
        starving the program under test on a loaded machine); imagemagick's
        import (about 0.2 s of CPU a read) where the GDK bindings are missing."""
        root = self._gdk_root()
        if root is not None:
            pixbuf = _Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
            if pixbuf is not None:
                return tuple(pixbuf.get_pixels()[:3])
        out = self._run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth",
                         "8", "rgb:-"], stdout=subprocess.PIPE, check=True).stdout
        return tuple(out[:3])

    def _gdk_root(self):
        if self._gdk_display is None and _Gdk is not None:
            self._gdk_display = _Gdk.Display.open(self.display) or False
        return self._gdk_display.get_default_screen().get_root_window() if self._gdk_display \
            else None

    def stop(self):
        # Closed before the server goes: GDK ends this process when its X
        # connection breaks.
        if self._gdk_display:
            self._gdk_display.close()
        self._gdk_display = None
        super().stop()


class FakePointer:
    """A fake `hyprctl` whose `cursorpos -j` reports the position the test sets.

    It is a tiny sh script (the popup runs it again 50 ms after each answer),
    writing over any `hyprctl` already in `directory`; each run first appends
    its pid to a file (`pids()`). Without a position set it exits 1, like a
    hyprctl that cannot reach its compositor. With `delay` (seconds) each
    answer comes that much later; with `hang` it never comes (the script
    becomes a long sleep under its own pid, so `running()` sees it)."""

    def __init__(self, directory, delay=0, hang=False):
        self.path = os.path.join(directory, "hyprctl")
        self.position_file = os.path.join(directory, "hyprctl-cursorpos.json")
        self.pids_file = os.path.join(directory, "hyprctl-pids")
        if os.path.exists(self.pids_file):
            os.unlink(self.pids_file)
        # Renamed into place: the popup may be starting the old one, and a
        # file being executed cannot be opened for writing (ETXTBSY).
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write('#!/bin/sh\n'
                    'echo $$ >> %s\n' % shlex_quote(self.pids_file)
                    + '[ "$1" = cursorpos ] && [ "$2" = -j ] || exit 2\n'
                    + ('exec sleep 100000\n' if hang else '')
                    + ('sleep %s\n' % delay if delay else '')
                    + 'exec cat %s 2>/dev/null || exit 1\n' % shlex_quote(self.position_file))
        os.chmod(tmp, 0o755)
        os.replace(tmp, self.path)
        self.hide()

    def pids(self):
        """The pid of every run so far, in order."""
        return [int(l) for l in read_text(self.pids_file).split()]

    def running(self):
        """The runs whose process is still there, zombies included (nobody
        reaped them)."""
        def ours(pid):
            state = process_state(pid)
            line = command_line(pid)  # empty for a zombie
            return state == "Z" or (state is not None and ("hyprctl" in line
                                                           or line == "sleep 100000"))
        return [p for p in self.pids() if ours(p)]

    def move(self, x, y):
        self.answer(json.dumps({"x": x, "y": y}))

    def answer(self, text):
        """Prints TEXT as the reply (for odd replies)."""
        tmp = self.position_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.position_file)

    def hide(self):
        try:
            os.unlink(self.position_file)
        except FileNotFoundError:
            pass


_CLEARED = ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "GDK_BACKEND", "DBUS_SESSION_BUS_ADDRESS",
            "XAUTHORITY")


def client_env(*servers, base=None):
    """Environment for a GUI client of the given displays and session bus."""
    env = dict(os.environ if base is None else base)
    for key in _CLEARED:
        env.pop(key, None)
    env["NO_AT_BRIDGE"] = "1"
    env["GTK_A11Y"] = "none"
    for server in servers:
        env.update(server.env())
    if "DBUS_SESSION_BUS_ADDRESS" not in env:
        # No bus rather than the caller's own: GTK then talks to nobody.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
    if "XDG_RUNTIME_DIR" not in env:
        env.setdefault("XDG_RUNTIME_DIR", tempfile.gettempdir())
    return env
