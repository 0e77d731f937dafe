"""Test bench: a private system bus, a fake UDisks2 service and fake programs.

See README.md beside this file for the API. Every process started here is
ended and waited for by stop() (PID 1 on the test machines reaps nothing).
"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

import dbus
import dbus.bus
import dbus.lowlevel as low

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbus_typed  # noqa: E402
from fake_udisks import CONTROL_IFACE, CONTROL_PATH, UDISKS_NAME  # noqa: E402
# Re-exported: the suites import these from here.
from procs import (BenchError, Result, end_process, proc_status, read_text,  # noqa: E402,F401
                   run_captured, run_peak_rss, start_background, start_dbus_daemon,
                   wait_until, wchan)
from trees import FIXTURES, SOURCE, fixture_path, typed  # noqa: E402,F401

PYTHON = "/usr/bin/python3"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=%(socket)s</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""


class SystemBus:
    """A private dbus-daemon of type system in DIR."""

    def __init__(self, directory):
        self.dir = directory
        self._conn = None
        self.socket = os.path.join(directory, "system_bus_socket")
        self.address = "unix:path=" + self.socket
        conf = os.path.join(directory, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG % {"socket": self.socket})
        self.proc = None
        self.log = open(os.path.join(directory, "dbus-daemon.log"), "wb")
        try:
            self.proc = start_dbus_daemon(conf, directory, self.log)
        except BaseException:
            self.stop()
            raise

    def log_text(self):
        self.log.flush()
        return read_text(self.log.name)

    @property
    def conn(self):
        """The bench's own connection (a plain client, owner of nothing)."""
        if self._conn is None:
            self._conn = dbus.bus.BusConnection(self.address)
        return self._conn

    @property
    def running(self):
        return self.proc.poll() is None

    def name_owner(self, name):
        try:
            return str(self.conn.get_name_owner(name))
        except dbus.DBusException:
            return None

    def unique_name_of_pid(self, pid):
        """The unique names of the connections that process PID holds."""
        names = []
        daemon = self.conn.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      introspect=False)
        for n in self.conn.list_names():
            if n.startswith(":"):
                try:
                    if int(daemon.GetConnectionUnixProcessID(
                            n, dbus_interface="org.freedesktop.DBus")) == pid:
                        names.append(str(n))
                except dbus.DBusException:
                    pass
        return names

    def stop(self):
        """Ends the daemon; clients see their connections close."""
        if self._conn is not None:
            try:
                self._conn.close()
            except Exception:
                pass
            self._conn = None
        end_process(self.proc)
        self.log.close()


class FakeUdisks:
    """One fake_udisks.py process and its control channel."""

    def __init__(self, bus, directory, fixture=None, doc=None, control_name=None,
                 replace=False, expect_owner=True):
        self.bus = bus
        self.control_name = control_name or CONTROL_IFACE
        args = [PYTHON, os.path.join(HERE, "fake_udisks.py"), "--address", bus.address,
                "--control-name", self.control_name]
        if doc is not None:
            path = os.path.join(directory, self.control_name + ".fixture.json")
            with open(path, "w") as f:
                json.dump(doc, f)
            fixture = path
        if fixture:
            args += ["--fixture", fixture_path(fixture)]
        if replace:
            args.append("--replace")
        self.log_path = os.path.join(directory, self.control_name + ".log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log)
        try:
            wait_until(lambda: self.proc.poll() is not None
                       or bus.name_owner(self.control_name), timeout=10,
                       what="the fake UDisks2 service")
            if self.proc.poll() is not None:
                raise BenchError("fake_udisks exited: " + self.log_text())
            if expect_owner:
                wait_until(lambda: self.status()["owner"], what="the UDisks2 name")
        except BaseException:
            self.stop()
            raise

    def log_text(self):
        self.log.flush()
        return read_text(self.log_path)

    def control(self, op, **args):
        obj = self.bus.conn.get_object(self.control_name, CONTROL_PATH, introspect=False)
        try:
            out = obj.Call(op, json.dumps(args), dbus_interface=CONTROL_IFACE, timeout=10)
        except dbus.DBusException as e:
            raise BenchError("fake_udisks %s: %s" % (op, e.get_dbus_message())) from None
        return json.loads(str(out))

    # Tree ------------------------------------------------------------------

    def load(self, fixture=None, doc=None, signals=True):
        """Replaces the whole tree, sending the signals for the difference."""
        if doc is not None:
            return self.control("load", doc=doc, signals=signals)
        return self.control("load", fixture=fixture_path(fixture), signals=signals)

    def tree(self):
        return self.control("tree")

    def set_property(self, path, interface, name, typed, signals=True):
        """typed: {"type": SIG, "data": ...}, or None to remove the property."""
        return self.control("set_property", path=path, interface=interface, name=name,
                            value=typed, signals=signals)

    def set_mount_point(self, path, mount_point):
        return self.control("mount_point", path=path, mount_point=mount_point)

    def emit(self, path, interface, member, args=(), destination=None):
        """A raw signal from the service connection (the owner, unless released)."""
        return self.control("emit", path=path, interface=interface, member=member,
                            args=list(args), destination=destination)

    # Calls -----------------------------------------------------------------

    def calls(self, member=None, clear=False):
        calls = self.control("calls", clear=clear)
        return [c for c in calls if member is None or c["member"] == member]

    def clear_calls(self):
        self.control("calls", clear=True)

    def reply(self, member=None, error=None, text="", delay_ms=0, path=None, interface=None,
              times=0, body=None):
        """The next calls matching member/path/interface answer the D-Bus error
        ERROR with TEXT (or succeed, when error is None), after DELAY_MS.
        body=[typed...]: succeed with that reply body instead of the usual one.
        times=0: every such call until clear_replies(); else that many."""
        return self.control("reply", member=member, error=error, text=text,
                            delay_ms=delay_ms, path=path, interface=interface, times=times,
                            body=body)

    def fail(self, member, error, text, **kw):
        return self.reply(member, error=error, text=text, **kw)

    def delay(self, member, delay_ms, **kw):
        return self.reply(member, delay_ms=delay_ms, **kw)

    def clear_replies(self):
        return self.control("clear_replies")

    # Name and connection ---------------------------------------------------

    def status(self):
        """{"unique_name": service connection, "owner": bool, "control": ...}"""
        return self.control("status")

    @property
    def unique_name(self):
        return self.status()["unique_name"]

    def release_name(self):
        self.control("release_name")
        wait_until(lambda: self.bus.name_owner(UDISKS_NAME) != self.unique_name,
                   what="the name to be released")

    def take_name(self, replace=None):
        """Takes the name back; REPLACE (default: as started) takes it from
        another owner too."""
        st = self.control("take_name", replace=replace)
        wait_until(lambda: self.bus.name_owner(UDISKS_NAME) == self.unique_name,
                   what="the name to be taken")
        return st

    def reconnect(self):
        """Closes the service connection and takes the name on a new one."""
        return self.control("reconnect")

    def disconnect(self):
        return self.control("disconnect")

    def stop(self):
        end_process(self.proc)
        self.log.close()


FAKE_PROGRAM = r'''#!/usr/bin/python3
# Fake %(name)s: records argv and stdin, answers from %(name)s.conf.json.
import json, os, sys, fcntl
here = %(dir)r
name = %(name)r
try:
    with open(os.path.join(here, name + ".conf.json")) as f:
        conf = json.load(f)
except OSError:
    conf = {}
data = None
if conf.get("read_stdin", False):
    # Up to end of input, but never hang on a pipe nobody closes.
    import select
    data = b""
    try:
        fd = sys.stdin.fileno()
        while select.select([fd], [], [], 2.0)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            data += chunk
    except (OSError, ValueError):
        pass
text = data.decode("utf-8", "replace") if data is not None else None
rec = {"argv": sys.argv[1:], "stdin": text, "pid": os.getpid(), "cwd": os.getcwd()}
for key in conf.get("env", []):
    rec.setdefault("env", {})[key] = os.environ.get(key)
with open(os.path.join(%(rec)r, name + ".jsonl"), "a") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    f.write(json.dumps(rec) + "\n")
out = conf.get("stdout", "")
if "pick" in conf:
    lines = (text or "").split("\n")
    out = lines[conf["pick"]] + "\n" if 0 <= conf["pick"] < len(lines) else ""
sys.stdout.write(out)
sys.stdout.flush()
sys.stderr.write(conf.get("stderr", ""))
sys.exit(conf.get("status", 0))
'''


class FakePrograms:
    """Fake commands in a directory put first on PATH; each records one JSON
    line per run (argv, stdin, pid, cwd) into REC_DIR/NAME.jsonl."""

    DEFAULT = ("notify-send", "rofi", "kitty", "xdg-open", "hyprctl", "udisksctl",
               "wl-copy")
    READS_STDIN = ("rofi", "wl-copy")

    def __init__(self, directory, rec_dir):
        self.dir = directory
        self.rec_dir = rec_dir
        os.makedirs(directory, exist_ok=True)
        os.makedirs(rec_dir, exist_ok=True)
        for name in self.DEFAULT:
            self.add(name, read_stdin=name in self.READS_STDIN)

    def add(self, name, **conf):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(FAKE_PROGRAM % {"name": name, "dir": self.dir, "rec": self.rec_dir})
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        self.configure(name, **conf)
        return path

    def configure(self, name, stdout="", status=0, stderr="", pick=None, read_stdin=None,
                  env=()):
        """What NAME answers: STDOUT (or the input line number PICK) and STATUS.
        read_stdin: record stdin (up to its end, or 2 s without data); by default
        only the launcher (rofi) and wl-copy read it; others record "stdin": None."""
        if read_stdin is None:
            read_stdin = name in self.READS_STDIN or pick is not None
        conf = {"stdout": stdout, "status": status, "stderr": stderr,
                "read_stdin": read_stdin, "env": list(env)}
        if pick is not None:
            conf["pick"] = pick
        with open(os.path.join(self.dir, name + ".conf.json"), "w") as f:
            json.dump(conf, f)

    def runs(self, name):
        """Every recorded run of NAME, oldest first."""
        try:
            with open(os.path.join(self.rec_dir, name + ".jsonl")) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def argv(self, name):
        return [r["argv"] for r in self.runs(name)]

    def wait_runs(self, name, count=1, timeout=5.0):
        return wait_until(lambda: len(self.runs(name)) >= count and self.runs(name),
                          timeout, "%d run(s) of %s" % (count, name), step=0.01)

    def clear(self, name=None):
        names = [name] if name else [n[:-6] for n in os.listdir(self.rec_dir)
                                     if n.endswith(".jsonl")]
        for n in names:
            try:
                os.unlink(os.path.join(self.rec_dir, n + ".jsonl"))
            except FileNotFoundError:
                pass


class SignalRecorder:
    """Records signals seen on its own bus connection (a match rule of its
    own); pumped by wait(), which runs the GLib default context."""

    def __init__(self, address, rule="type='signal'"):
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib
        self._ctx = GLib.MainContext.default()
        self.conn = dbus.bus.BusConnection(address, mainloop=DBusGMainLoop())
        self.conn.add_match_string(rule)
        self.conn.add_message_filter(self._on)
        self.signals = []

    def _on(self, conn, msg):
        if (msg.get_type() == low.MESSAGE_TYPE_SIGNAL
                and not (msg.get_sender() == "org.freedesktop.DBus"
                         and msg.get_member() in ("NameAcquired", "NameLost"))):
            self.signals.append({"sender": msg.get_sender(), "path": str(msg.get_path()),
                                 "interface": msg.get_interface(),
                                 "member": msg.get_member(),
                                 "destination": msg.get_destination(),
                                 "args": dbus_typed.message_args(msg),
                                 "time": time.monotonic()})
        return low.HANDLER_RESULT_NOT_YET_HANDLED

    def pump(self, seconds=0.0):
        deadline = time.monotonic() + seconds
        while True:
            while self._ctx.iteration(False):
                pass
            if time.monotonic() >= deadline:
                return
            time.sleep(0.002)

    def matching(self, member=None, interface=None):
        return [s for s in self.signals if (member is None or s["member"] == member)
                and (interface is None or s["interface"] == interface)]

    def wait(self, count=1, member=None, interface=None, timeout=5.0):
        """Pumps until COUNT matching signals have arrived; returns them."""
        def enough():
            self.pump()
            found = self.matching(member, interface)
            return found if len(found) >= count else None
        return wait_until(enough, timeout, "%d %s signal(s)" % (count, member or "any"))

    def close(self):
        try:
            self.conn.close()
        except Exception:
            pass


class Bench:
    """Bus + fake UDisks2 + fake programs, ended by stop() or by the test's
    cleanup when made with a TestCase.

        bench = Bench(self, fixture="mixed.json")
        r = bench.run("list")
        self.assertEqual(r.stdout, b"...")
    """

    def __init__(self, testcase=None, fixture=None, doc=None, bus=True, udisks=True):
        self.dir = tempfile.mkdtemp(prefix="tolvex-bench-")
        self.procs = []
        self.extra_udisks = []
        self.recorders = []
        self.bus = None
        self.udisks = None
        if testcase is not None:
            testcase.addCleanup(self.stop)
        try:
            self.home = os.path.join(self.dir, "home")
            os.makedirs(os.path.join(self.home, ".config"))
            self.programs = FakePrograms(os.path.join(self.dir, "bin"),
                                         os.path.join(self.dir, "rec"))
            if bus:
                self.bus = SystemBus(self.dir)
                if udisks:
                    self.udisks = FakeUdisks(self.bus, self.dir, fixture=fixture, doc=doc)
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def address(self):
        if self.bus is None:
            return "unix:path=" + os.path.join(self.dir, "no-bus")
        return self.bus.address

    @property
    def env(self):
        """Environment for the program under test."""
        env = dict(os.environ)
        env.update({
            "DBUS_SYSTEM_BUS_ADDRESS": self.address,
            "PATH": self.programs.dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "no-session"),
            "LC_ALL": "C.UTF-8",
        })
        for k in ("WAYLAND_DISPLAY", "DISPLAY", "SYSTEMD_BUS_TIMEOUT"):
            env.pop(k, None)
        return env

    def write_config(self, cfg, name="config.json"):
        """Writes a config file (dict -> JSON, str as is) and returns its path."""
        return write_config(self.dir, cfg, name)

    def start_udisks(self, fixture=None, doc=None, replace=True):
        """A further fake instance (own control name); with replace it takes
        org.freedesktop.UDisks2 from the current owner, under a new unique name."""
        name = "%s.i%d" % (CONTROL_IFACE, len(self.extra_udisks) + 2)
        fake = FakeUdisks(self.bus, self.dir, fixture=fixture, doc=doc, control_name=name,
                          replace=replace, expect_owner=replace)
        self.extra_udisks.append(fake)
        return fake

    def foreign_signal(self, path, interface, member, args=(), destination=None):
        """Sends a signal from the bench's own connection, which owns nothing."""
        msg = low.SignalMessage(path, interface, member)
        if destination:
            msg.set_destination(destination)
        if args:
            msg.append(*[dbus_typed.typed_to_dbus(a) for a in args],
                       signature="".join(a["type"] for a in args))
        self.bus.conn.send_message(msg)
        self.bus.conn.flush()

    def junk_signals(self, destination, count, size=0, batch=1000, rate=0):
        """COUNT unicast signals to DESTINATION from a connection of the bench
        that owns nothing, each with a string of SIZE bytes as its body; at
        most RATE a second when given."""
        body = "j" * size
        began = time.monotonic()
        for start in range(0, count, batch):
            if rate:
                ahead = began + start / rate - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
            for _ in range(min(batch, count - start)):
                msg = low.SignalMessage("/junk", "org.example.Junk", "Junk")
                msg.set_destination(destination)
                if size:
                    msg.append(body, signature="s")
                self.bus.conn.send_message(msg)
            self.bus.conn.flush()

    def record_signals(self, rule="type='signal'"):
        """A SignalRecorder on the bus, closed by stop()."""
        rec = SignalRecorder(self.bus.address, rule)
        self.recorders.append(rec)
        return rec

    # Running the program ---------------------------------------------------

    @staticmethod
    def binary():
        b = os.environ.get("TOLVEX_BIN") or os.path.join(SOURCE, "build", "bin",
                                                         "tolvex-storage")
        if not os.access(b, os.X_OK):
            raise BenchError("no binary at %s (set TOLVEX_BIN)" % b)
        return b

    def run(self, *args, stdin=None, timeout=10, env=None, config=None):
        """Runs the binary to its end; a Result with status, stdout, stderr (bytes).
        config: a dict or text written to a file passed with --config first."""
        return run_captured(program_argv(self.dir, args, config), env or self.env, self.dir,
                            stdin=stdin, timeout=timeout)

    def run_peak(self, *args, stdin=None, timeout=10, env=None, config=None):
        """run(), and the run's peak RSS in KiB over its whole life: (Result, KiB)."""
        return run_peak_rss(program_argv(self.dir, args, config), env or self.env, self.dir,
                            stdin=stdin, timeout=timeout)

    def start(self, *args, config=None, env=None, stdin=subprocess.DEVNULL, stderr=None,
              stdout=subprocess.PIPE, blocked_signals=()):
        """Starts the binary in the background (for watch); ended by stop().
        stdout is a pipe by default; read lines with read_line(proc, timeout).
        blocked_signals: blocked in its mask from the start."""
        proc = start_background(program_argv(self.dir, args, config), env or self.env, self.dir,
                                os.path.join(self.dir, "stderr.%d" % len(self.procs)),
                                stdin=stdin, stdout=stdout, stderr=stderr,
                                blocked_signals=blocked_signals)
        self.procs.append(proc)
        return proc

    @staticmethod
    def read_line(proc, timeout=5.0):
        """The next line of proc's stdout (bytes, with its line feed), or None
        when nothing arrives in time or stdout ends."""
        import select
        deadline = time.monotonic() + timeout
        fd = proc.stdout.fileno()
        buf = getattr(proc, "_linebuf", b"")
        while b"\n" not in buf:
            left = deadline - time.monotonic()
            if left <= 0:
                proc._linebuf = buf
                return None
            r, _, _ = select.select([fd], [], [], left)
            if not r:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                proc._linebuf = b""
                return buf or None
            buf += chunk
        line, rest = buf.split(b"\n", 1)
        proc._linebuf = rest
        return line + b"\n"

    @staticmethod
    def stderr_of(proc):
        with open(proc.stderr_path, "rb") as f:
            return f.read()

    def stop(self):
        for p in self.procs:
            end_process(p)
        self.procs = []
        for r in self.recorders:
            r.close()
        self.recorders = []
        for f in self.extra_udisks:
            f.stop()
        self.extra_udisks = []
        if self.udisks is not None:
            self.udisks.stop()
            self.udisks = None
        if self.bus is not None:
            self.bus.stop()
            self.bus = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def logs(self):
        """The bus's and the fakes' logs, for failure messages."""
        parts = []
        if self.bus:
            parts.append("dbus-daemon: " + self.bus.log_text())
        for f in [self.udisks] + self.extra_udisks:
            if f:
                parts.append("%s: %s" % (f.control_name, f.log_text()))
        return "\n".join(parts)


def write_config(directory, cfg, name="config.json"):
    """Writes DIRECTORY/NAME (a dict as JSON, text as is); returns its path."""
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(cfg if isinstance(cfg, str) else json.dumps(cfg, ensure_ascii=False))
    return path


def program_argv(directory, args, config=None):
    """The binary with ARGS; CONFIG, when given, written to DIRECTORY and
    passed with --config first."""
    argv = [Bench.binary()]
    if config is not None:
        argv += ["--config", write_config(directory, config)]
    return argv + list(args)


def skip_unless_root(testcase):
    if os.geteuid() != 0:
        testcase.skipTest("needs root (mounts a tmpfs of known size)")
