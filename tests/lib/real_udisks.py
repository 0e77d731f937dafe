"""The real udisksd on a private system bus, with loop-backed disks.

    env = real_udisks.RealUdisks()
    env.start()             # raises Unavailable when the machine cannot do it
    env.stick.ext4.node     # /dev/loopNp1, .label, .object_path, .size, .fs
    r = env.run("list")     # the binary against the private bus -> bench.Result
    env.stop()              # from any partial state; env.leftovers() -> []

What start() brings up, each undo registered before the step that needs it:
a private dbus-daemon (bench.SystemBus), systemd-udevd (only when none
answers), a udev rule in /run/udev/rules.d that makes the stick's loop disk a
removable drive, two GPT images on loop devices with partx partitions (the
"stick": ext4, vfat, LUKS; a "fixed" disk that gets no serial and therefore
no drive), udisksd --no-sigint, fake programs first on PATH
(bench.FakePrograms) and a `busctl monitor` of the UDisks2 traffic.

Only one environment runs at a time on a machine: start() takes an exclusive
lock first, so parallel ctest runs of the e2e scripts queue up.
"""

import atexit
import contextlib
import fcntl
import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import zlib

# The tools live in sbin, which a bare PATH may lack.
for _dir in ("/usr/sbin", "/sbin"):
    if _dir not in os.environ.get("PATH", "").split(os.pathsep):
        os.environ["PATH"] = os.environ.get("PATH", "/usr/bin:/bin") + os.pathsep + _dir

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench  # noqa: E402
import dbus  # noqa: E402

UDISKSD = "/usr/libexec/udisks2/udisksd"
UDEVD_CANDIDATES = ("/lib/systemd/systemd-udevd", "/usr/lib/systemd/systemd-udevd")
UDISKS_NAME = "org.freedesktop.UDisks2"
UDISKS_ROOT = "/org/freedesktop/UDisks2"
BLOCK_PREFIX = UDISKS_ROOT + "/block_devices/"
SKIP = 77
MIB = 1 << 20
SECTOR = 512
PASSPHRASE = b"tolvex-e2e"
# Left behind by udisksd, udevd and cryptsetup when they make them; removed
# again only when they did not exist before start().
CREATED_DIRS = ("/media", "/media/root", "/run/udisks2", "/var/lib/udisks2", "/run/udev",
                "/run/udev/rules.d", "/run/cryptsetup")
TOOLS = ("losetup", "partx", "mkfs.ext4", "mkfs.vfat", "cryptsetup", "udevadm",
         "dbus-daemon", "busctl", "udisksctl", "umount")

FILESYSTEM = "org.freedesktop.UDisks2.Filesystem"
DRIVE = "org.freedesktop.UDisks2.Drive"
NO_INTERACTION = {"auth.no_user_interaction": True}

LINUX_DATA = "0fc63daf-8483-4772-8e79-3d69d8477de4"
MS_BASIC_DATA = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"
LUKS_PARTITION = "ca7d7ccb-63ed-4c53-861c-1742536059cc"


class Unavailable(Exception):
    """The machine cannot run the real daemon; the text says why."""


class HarnessError(Exception):
    pass


def skip_module(reason):
    sys.stderr.write("SKIP: %s\n" % reason)
    sys.stderr.flush()
    sys.exit(SKIP)


def start_for_module():
    """A started RealUdisks for a test module's setUpModule, or a skip with the reason."""
    env = RealUdisks()
    try:
        env.start()
    except Unavailable as e:
        skip_module(str(e))
    sys.stderr.write("set-up: %s\n" % env.describe_timings())
    return env


def stop_for_module(env):
    """tearDownModule: stop everything and fail when anything was left behind."""
    started = time.monotonic()
    env.stop()
    sys.stderr.write("torn down in %.2f s\n" % (time.monotonic() - started))
    left = env.leftovers()
    if left:
        raise AssertionError("left behind: " + "; ".join(left))


def run_tool(*argv, input=None, check=True, timeout=30, env=None):
    p = subprocess.run(list(argv), input=input, capture_output=True, timeout=timeout, env=env)
    if check and p.returncode != 0:
        raise HarnessError("%s: status %d: %s" % (" ".join(argv), p.returncode,
                                                  p.stderr.decode("utf-8", "replace").strip()))
    return p


def udevd_answers():
    """Whether a udevd listens on its control socket."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        sock.connect("/run/udev/control")
        return True
    except OSError:
        return False
    finally:
        sock.close()


def loops_backed_by(predicate):
    """The loop devices whose backing file satisfies PREDICATE (from sysfs)."""
    found = []
    for path in glob.glob("/sys/block/loop*/loop/backing_file"):
        try:
            with open(path) as f:
                backing = f.read().strip()
        except OSError:
            continue
        if predicate(backing):
            found.append("/dev/" + path.split("/")[3])
    return sorted(found)


def kernel_has(fs):
    with open("/proc/filesystems") as f:
        return any(line.split()[-1:] == [fs] for line in f)


def missing_requirement():
    """Why the suite cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root (loop devices, mounts, udev rules)"
    if not os.access(UDISKSD, os.X_OK):
        return "udisksd missing (%s; Debian package udisks2)" % UDISKSD
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        return "not installed: " + ", ".join(missing)
    if not glob.glob("/usr/lib/*/libbd_crypto.so*") and not glob.glob("/usr/lib/libbd_crypto.so*"):
        return "udisksd's crypto plugin missing (libblockdev-crypto2)"
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices (/dev/loop-control)"
    if run_tool("losetup", "-f", check=False).returncode != 0:
        return "no free loop device"
    if not kernel_has("ext4"):
        with contextlib.suppress(OSError):
            subprocess.run(["modprobe", "ext4"], capture_output=True)
        if not kernel_has("ext4"):
            return "the kernel has no ext4"
    if not udevd_answers() and not any(os.access(p, os.X_OK) for p in UDEVD_CANDIDATES):
        return "no udevd running and systemd-udevd not installed (Debian package udev)"
    return None


# Images ------------------------------------------------------------------

def write_gpt(path, size, parts):
    """A GPT over a sparse file of SIZE bytes; parts: (start, length, type, name),
    byte offsets. Written here because sfdisk sleeps and sync()s the machine."""
    sectors = size // SECTOR
    entries = bytearray(128 * 128)
    for i, (start, length, type_guid, name) in enumerate(parts):
        entries[i * 128:(i + 1) * 128] = struct.pack(
            "<16s16sQQQ72s", uuid.UUID(type_guid).bytes_le, uuid.uuid4().bytes_le,
            start // SECTOR, (start + length) // SECTOR - 1, 0, name.encode("utf-16-le"))
    entries_crc = zlib.crc32(entries)
    disk_guid = uuid.uuid4().bytes_le

    def header(current, backup, entries_lba):
        h = bytearray(struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x00010000, 92, 0, 0,
                                  current, backup, 34, sectors - 34, disk_guid, entries_lba,
                                  128, 128, entries_crc))
        h[16:20] = struct.pack("<I", zlib.crc32(h))
        return bytes(h).ljust(SECTOR, b"\0")

    mbr = bytearray(SECTOR)
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\x00\x02\x00", 0xEE, b"\xff\xff\xff", 1,
                               min(sectors - 1, 0xFFFFFFFF))
    mbr[510:512] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.truncate(size)
        f.write(mbr)
        f.write(header(1, sectors - 1, 2))
        f.write(entries)
        f.seek((sectors - 33) * SECTOR)
        f.write(entries)
        f.write(header(sectors - 1, 1, sectors - 33))


def copy_into(image, offset, source):
    """Copies the data of SOURCE into IMAGE at OFFSET; holes stay holes."""
    with open(source, "rb") as src, open(image, "r+b") as dst:
        end = os.fstat(src.fileno()).st_size
        pos = 0
        while pos < end:
            try:
                pos = os.lseek(src.fileno(), pos, os.SEEK_DATA)
            except OSError:     # no data after pos
                break
            hole = os.lseek(src.fileno(), pos, os.SEEK_HOLE)
            while pos < hole:
                n = os.copy_file_range(src.fileno(), dst.fileno(), hole - pos, pos, offset + pos)
                if n <= 0:
                    raise HarnessError("copy_file_range gave %d" % n)
                pos += n


def make_filesystem(kind, path, size, label):
    with open(path, "wb") as f:
        f.truncate(size)
    if kind == "ext4":
        run_tool("mkfs.ext4", "-q", "-F", "-L", label, path)
    elif kind == "vfat":
        run_tool("mkfs.vfat", "-n", label, path)
    elif kind == "crypto_LUKS":
        # luks1 with few iterations: formatting takes 0.07 s instead of seconds
        # of argon2; no test opens it.
        run_tool("cryptsetup", "luksFormat", "-q", "--type", "luks1",
                 "--pbkdf-force-iterations", "1000", "--key-file=-", path, input=PASSPHRASE)
    else:
        raise ValueError(kind)


class Partition:
    def __init__(self, number, fs, size, label, type_guid, name):
        self.number, self.fs, self.size, self.label = number, fs, size, label
        self.type_guid, self.name = type_guid, name
        self.node = None          # /dev/loopNpK once attached

    @property
    def object_path(self):
        return BLOCK_PREFIX + os.path.basename(self.node)

    def __repr__(self):
        return "Partition(%s, %s, %r)" % (self.node, self.fs, self.label)


class Disk:
    def __init__(self, image, size, partitions):
        self.image, self.size, self.partitions = image, size, partitions
        self.loop = None          # /dev/loopN once attached

    def build(self, scratch):
        offset = MIB
        layout = []
        for p in self.partitions:
            layout.append((offset, p.size, p.type_guid, p.name))
            offset += p.size
        write_gpt(self.image, self.size, layout)
        for (start, _, _, _), p in zip(layout, self.partitions):
            fs_file = os.path.join(scratch, "part%d.img" % p.number)
            make_filesystem(p.fs, fs_file, p.size, p.label)
            copy_into(self.image, start, fs_file)
            os.unlink(fs_file)

    @property
    def object_path(self):
        return BLOCK_PREFIX + os.path.basename(self.loop)

    def attached(self):
        """The loop devices backed by our image (normally one)."""
        return loops_backed_by(lambda backing: backing == self.image)

    def attach(self):
        self.loop = run_tool("losetup", "-f", "--show", self.image).stdout.decode().strip()
        run_tool("partx", "-a", self.loop)
        for p in self.partitions:
            p.node = "%sp%d" % (self.loop, p.number)

    def detach(self):
        for loop in self.attached():
            run_tool("partx", "-d", loop, check=False)
            run_tool("losetup", "-d", loop, check=False)
        bench.wait_until(lambda: not self.attached(), timeout=5,
                         what="the loop devices of %s to go" % self.image)


class Stick(Disk):
    def __init__(self, image, tag):
        self.ext4 = Partition(1, "ext4", 24 * MIB, "tvx-ext-%s" % tag, LINUX_DATA, "data")
        self.vfat = Partition(2, "vfat", 16 * MIB, "TVXF%s" % tag, MS_BASIC_DATA, "share")
        self.luks = Partition(3, "crypto_LUKS", 20 * MIB, "", LUKS_PARTITION, "vault")
        super().__init__(image, 64 * MIB, [self.ext4, self.vfat, self.luks])


# The program under test and its surroundings -----------------------------

class BusMonitor:
    """`busctl monitor` of the UDisks2 name, one JSON message a line.

    window() brackets a stretch of the test with marker calls, so the calls
    in between are exactly those made by whatever ran inside it."""

    def __init__(self, env, path):
        self.env, self.path, self.count = env, path, 0
        self._read, self._messages = 0, []
        self.out = open(path, "wb")
        err_path = path + ".err"
        with open(err_path, "wb") as err:
            self.proc = subprocess.Popen(["busctl", "--system", "monitor", "--json=short",
                                          UDISKS_NAME], env=env.bus_env(),
                                         stdin=subprocess.DEVNULL, stdout=self.out, stderr=err)

        def ready():
            with open(err_path, "rb") as f:
                return self.proc.poll() is not None or b"Monitoring" in f.read()
        bench.wait_until(ready, timeout=5, what="busctl monitor")
        self.mark()

    def messages(self):
        """Every message so far; a line busctl is still writing waits for the next call."""
        with open(self.path, "rb") as f:
            f.seek(self._read)
            data = f.read()
        complete = data[:data.rfind(b"\n") + 1]
        self._read += len(complete)
        self._messages += [json.loads(line) for line in complete.splitlines() if line.strip()]
        return self._messages

    def mark(self):
        """Sends a marker call and waits until the monitor has seen it; returns
        the index of the marker message. The call is repeated until then, since
        the monitor may not have subscribed yet when it has just started."""
        self.count += 1
        path = "%s/tolvex_e2e_mark_%d" % (UDISKS_ROOT, self.count)

        def seen():
            for i, m in enumerate(self.messages()):
                if m.get("type") == "method_call" and m.get("path") == path:
                    return i + 1
            return None
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                self.env.bus.conn.call_blocking(UDISKS_NAME, path, "org.freedesktop.DBus.Peer",
                                                "Ping", "", (), timeout=5)
            except dbus.DBusException:
                pass
            try:
                return bench.wait_until(seen, timeout=0.2, what="the marker") - 1
            except bench.BenchError:
                pass
        raise HarnessError("the bus monitor never saw " + path)

    @contextlib.contextmanager
    def window(self):
        """Yields a list that, after the block, holds the method calls sent
        to UDisks2 in between (dicts as busctl writes them)."""
        calls = []
        start = self.mark()
        yield calls
        end = self.mark()
        service = (UDISKS_NAME, self.env.bus.name_owner(UDISKS_NAME))
        calls.extend(m for m in self.messages()[start + 1:end]
                     if m.get("type") == "method_call"
                     and m.get("destination") in service
                     and m.get("interface", "").startswith("org.freedesktop.UDisks2."))

    def stop(self):
        bench.end_process(self.proc)
        self.out.close()


class RealUdisks:
    def __init__(self):
        self.stack = contextlib.ExitStack()
        self.dir = None
        self.bus = None
        self.udevd = None
        self.udisksd = None
        self.monitor = None
        self.rule = None
        self.procs = []
        self.tag = "%05d" % (os.getpid() % 100000)
        self.started_udevd = False
        self.existed = {}
        self.timings = {}
        self.disks = []

    # Set-up --------------------------------------------------------------

    def start(self):
        """Brings everything up; on any failure undoes what was done and
        raises (Unavailable when the machine cannot do it)."""
        reason = missing_requirement()
        if reason:
            raise Unavailable(reason)
        # A run ended by SIGTERM or by an error outside the test still tears down.
        atexit.register(self.stop)
        if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
            signal.signal(signal.SIGTERM, _raise_interrupt)
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        last = [time.monotonic()]

        def lap(step):
            now = time.monotonic()
            self.timings[step] = now - last[0]
            last[0] = now

        lock = open("/dev/loop-control", "rb")
        self.stack.callback(lock.close)
        # Serialises the environments of parallel test scripts on this machine.
        fcntl.flock(lock, fcntl.LOCK_EX)
        lap("waiting for the lock")

        sweep_stale()
        self.existed = {p: os.path.lexists(p) for p in CREATED_DIRS}
        self.stack.callback(self._remove_created_dirs)
        base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        # Canonical, since the udev rule and the loop lookups compare it with
        # the kernel's backing-file path.
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="tolvex-e2e-", dir=base))
        self.stack.callback(shutil.rmtree, self.dir, True)

        self.bus = bench.SystemBus(self.dir)
        self.stack.callback(self.bus.stop)
        self.programs = bench.FakePrograms(os.path.join(self.dir, "bin"),
                                           os.path.join(self.dir, "rec"))
        self.home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(self.home, ".config"))
        lap("bus")

        if not udevd_answers():
            self._start_udevd()
        lap("udevd")

        self.stick = Stick(os.path.join(self.dir, "stick.img"), self.tag)
        self.fixed = Disk(os.path.join(self.dir, "fixed.img"), 16 * MIB,
                          [Partition(1, "ext4", 8 * MIB, "tvx-fix-%s" % self.tag,
                                     LINUX_DATA, "fixed")])
        self.disks = [self.stick, self.fixed]
        self._write_rule()
        for disk in self.disks:
            disk.build(self.dir)
        lap("images")
        for disk in self.disks:
            self.stack.callback(disk.detach)
            disk.attach()
        self.stack.callback(self._unmount_ours)
        run_tool("udevadm", "settle", "-t", "10")
        for p in self.partitions():
            if not os.path.exists(p.node):
                raise HarnessError("partx made no %s" % p.node)
        lap("loop devices")

        self._start_udisksd()
        lap("udisksd")
        self.monitor = BusMonitor(self, os.path.join(self.dir, "monitor.jsonl"))
        self.stack.callback(self.monitor.stop)
        self.stack.callback(self._end_programs)
        lap("monitor")

    def partitions(self):
        return [p for disk in self.disks for p in disk.partitions]

    def describe_timings(self):
        return ", ".join("%s %.2f s" % item for item in self.timings.items())

    def _start_udevd(self):
        path = next(p for p in UDEVD_CANDIDATES if os.access(p, os.X_OK))
        log = open(os.path.join(self.dir, "udevd.log"), "wb")
        self.stack.callback(log.close)
        # Its own session, so the terminal's signals stay with the test.
        self.udevd = subprocess.Popen([path], stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=log, start_new_session=True)
        self.started_udevd = True
        self.stack.callback(self._stop_udevd)
        try:
            bench.wait_until(lambda: self.udevd.poll() is not None or udevd_answers(),
                             timeout=5, what="systemd-udevd")
        except bench.BenchError:
            pass
        if self.udevd.poll() is not None or not udevd_answers():
            raise Unavailable("systemd-udevd would not start: " + self._log("udevd.log"))

    def _stop_udevd(self):
        if self.udevd.poll() is None:
            run_tool("udevadm", "settle", "-t", "10", check=False)
        bench.end_process(self.udevd)

    def _write_rule(self):
        rules_dir = "/run/udev/rules.d"
        os.makedirs(rules_dir, exist_ok=True)
        self.rule = os.path.join(rules_dir, "70-tolvex-e2e-%d.rules" % os.getpid())
        self.stack.callback(self._remove_rule)
        # A serial makes udisksd give the loop disk a Drive; the flash-card
        # flag makes that drive removable (not ejectable: nothing in udev
        # makes a loop drive ejectable). The partitions inherit the disk's
        # ID_* values. UDISKS_AUTO=0 keeps a desktop's automounter, should a
        # udisksd run on the machine's own bus too, away from the images.
        with open(self.rule, "w") as f:
            f.write('SUBSYSTEM=="block", KERNEL=="loop*", ENV{DEVTYPE}=="disk", '
                    'ATTR{loop/backing_file}=="%s", ENV{ID_SERIAL}="TVX%s", '
                    'ENV{ID_VENDOR}="Tolvex", ENV{ID_MODEL}="E2E Stick", '
                    'ENV{ID_DRIVE_FLASH_SD}="1"\n' % (self.stick.image, self.tag))
            for disk in self.disks:
                f.write('SUBSYSTEM=="block", ATTRS{loop/backing_file}=="%s", '
                        'ENV{UDISKS_AUTO}="0"\n' % disk.image)
        run_tool("udevadm", "control", "--reload")

    def _remove_rule(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.rule)
        if udevd_answers():
            run_tool("udevadm", "control", "--reload", check=False)

    def restart_udisksd(self):
        """Ends the daemon and starts a new one, which gets a new unique name."""
        bench.end_process(self.udisksd)
        self._start_udisksd()

    def _start_udisksd(self):
        log = open(os.path.join(self.dir, "udisksd.log"), "ab")
        self.stack.callback(log.close)
        self.udisksd = subprocess.Popen([UDISKSD, "--no-sigint"], env=self.bus_env(),
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        start_new_session=True)
        self.stack.callback(bench.end_process, self.udisksd)
        try:
            bench.wait_until(lambda: self.udisksd.poll() is not None
                             or self.bus.name_owner(UDISKS_NAME), timeout=10,
                             what="udisksd to own its name")
            if self.udisksd.poll() is not None:
                raise HarnessError("udisksd exited")
            wanted = {p.object_path: p for p in self.stick.partitions}
            bench.wait_until(lambda: all(
                str(self.objects().get(path, {}).get("org.freedesktop.UDisks2.Block", {})
                    .get("IdType", "")) == p.fs for path, p in wanted.items()),
                timeout=10, what="udisksd to list the stick's partitions")
        except (bench.BenchError, HarnessError) as e:
            raise HarnessError("%s; udisksd log: %s" % (e, self._log("udisksd.log")))

    # Teardown ------------------------------------------------------------

    def stop(self):
        """Undoes everything start() did, in reverse; safe from any partial
        state and safe to call twice."""
        self.stack.close()

    def _end_programs(self):
        for p in self.procs:
            bench.end_process(p)
        self.procs = []

    def our_nodes(self):
        nodes = set()
        for disk in self.disks:
            for loop in disk.attached():
                nodes.add(loop)
                nodes.update(glob.glob(loop + "p*"))
        return nodes

    def our_mounts(self):
        nodes = self.our_nodes()
        return [(src, target) for src, target in mounts() if src in nodes]

    def _unmount_ours(self):
        for _, target in reversed(self.our_mounts()):
            run_tool("umount", target, check=False)
            # udisksd removes the directories it made only on its own Unmount.
            if target.startswith("/media/root/"):
                with contextlib.suppress(OSError):
                    os.rmdir(target)

    def _remove_created_dirs(self):
        for path in reversed(CREATED_DIRS):
            if self.existed.get(path, True) or not os.path.isdir(path):
                continue
            if path in ("/run/udisks2", "/var/lib/udisks2") or (
                    path == "/run/udev" and self.started_udevd):
                shutil.rmtree(path, ignore_errors=True)
            else:
                with contextlib.suppress(OSError):
                    os.rmdir(path)   # only when empty

    def leftovers(self):
        """What is still there after stop(): should be empty."""
        left = []
        for disk in self.disks:
            if disk.attached():
                left.append("loop devices of %s: %s" % (disk.image, disk.attached()))
        left += ["mount %s on %s" % m for m in self.our_mounts()]
        if self.rule and os.path.exists(self.rule):
            left.append("udev rule " + self.rule)
        for name, proc in (("udevd", self.udevd), ("udisksd", self.udisksd),
                           ("dbus-daemon", self.bus and self.bus.proc),
                           ("monitor", self.monitor and self.monitor.proc)):
            if proc is not None and proc.poll() is None:
                left.append("%s (pid %d) still runs" % (name, proc.pid))
        left += ["program (pid %d) still runs" % p.pid for p in self.procs if p.poll() is None]
        if self.dir and os.path.exists(self.dir):
            left.append("directory " + self.dir)
        for path, existed in self.existed.items():
            if not existed and os.path.lexists(path):
                left.append("directory %s (made during the run)" % path)
        return left

    # Helpers for tests ---------------------------------------------------

    def _log(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read().decode("utf-8", "replace").strip()[-2000:]
        except OSError:
            return "(no log)"

    def bus_env(self):
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus.address
        return env

    @property
    def env(self):
        """The program's environment: the private bus, fake programs first on
        PATH, a home of its own, a Wayland display name for the clipboard."""
        env = self.bus_env()
        env.update({
            "PATH": self.programs.dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "no-session"),
            "WAYLAND_DISPLAY": "tolvex-e2e-display",
            "LC_ALL": "C.UTF-8",
        })
        for k in ("DISPLAY", "SYSTEMD_BUS_TIMEOUT"):
            env.pop(k, None)
        return env

    def write_config(self, cfg, name="config.json"):
        return bench.write_config(self.dir, cfg, name)

    def run(self, *args, config=None, timeout=20):
        try:
            return bench.run_captured(bench.program_argv(self.dir, args, config), self.env,
                                      self.dir, timeout=timeout)
        except bench.BenchError as e:
            raise HarnessError(str(e)) from None

    def start_program(self, *args, config=None):
        """The binary in the background (watch); its stdout is a pipe, read
        with bench.Bench.read_line; ended by stop() at the latest."""
        err = os.path.join(self.dir, "stderr.%d" % len(self.procs))
        proc = bench.start_background(bench.program_argv(self.dir, args, config), self.env,
                                      self.dir, err)
        self.procs.append(proc)
        return proc

    def udisksctl(self, *args):
        """The real udisksctl on the private bus."""
        return run_tool("/usr/bin/udisksctl", *args, "--no-user-interaction", env=self.bus_env())

    def objects(self):
        """GetManagedObjects of the daemon, as python-dbus values."""
        obj = self.bus.conn.get_object(UDISKS_NAME, UDISKS_ROOT, introspect=False)
        return obj.GetManagedObjects(dbus_interface="org.freedesktop.DBus.ObjectManager",
                                     timeout=10)

    def call(self, path, interface, member, options=None):
        """A UDisks2 method call of the test's own: None, or the error as
        (name, message)."""
        obj = self.bus.conn.get_object(UDISKS_NAME, path, introspect=False)
        try:
            obj.get_dbus_method(member, interface)(
                dbus.Dictionary(options or {}, signature="sv"), timeout=30)
        except dbus.DBusException as e:
            return (e.get_dbus_name(), e.get_dbus_message())
        return None

    def reset(self):
        """Between tests: the stick unmounted, the daemon quiet again, and no
        recorded program runs."""
        changed = False
        for p in self.stick.partitions:
            if self.mount_points(p):
                err = self.call(p.object_path, FILESYSTEM, "Unmount", NO_INTERACTION)
                if err:
                    raise HarnessError("cannot unmount %s: %s" % (p.node, err[1]))
                changed = True
        if changed:
            self.wait_quiet()
        self.programs.clear()

    def wait_quiet(self, period=0.2, timeout=5.0):
        """Waits until the monitor has seen nothing for PERIOD seconds, so a
        test that counts bar lines does not get the tail of the last one's
        changes (the unmount's udev event may still be on its way)."""
        run_tool("udevadm", "settle", "-t", "10", check=False)
        deadline = time.monotonic() + timeout
        count = len(self.monitor.messages())
        quiet_since = time.monotonic()
        while time.monotonic() < deadline:
            now = len(self.monitor.messages())
            if now != count:
                count, quiet_since = now, time.monotonic()
            elif time.monotonic() - quiet_since >= period:
                return
            time.sleep(0.02)

    def mount(self, part):
        """Mounts through the daemon; returns the mount point."""
        err = self.call(part.object_path, FILESYSTEM, "Mount", NO_INTERACTION)
        if err:
            raise HarnessError("cannot mount %s: %s" % (part.node, err[1]))
        return self.mount_points(part)[0]

    def mount_points(self, part):
        fs = self.objects()[part.object_path].get("org.freedesktop.UDisks2.Filesystem", {})
        return [bytes(m).rstrip(b"\0").decode() for m in fs.get("MountPoints", [])]


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)


def sweep_stale():
    """Removes what a run killed before its teardown left behind: loop devices
    on our images, their mounts, our udev rules. Called under the lock, so no
    other environment is running."""
    for loop in loops_backed_by(lambda backing: "/tolvex-e2e-" in backing):
        nodes = {loop} | set(glob.glob(loop + "p*"))
        for src, target in reversed(mounts()):
            if src in nodes:
                run_tool("umount", "-l", target, check=False)
                if target.startswith("/media/root/"):
                    with contextlib.suppress(OSError):
                        os.rmdir(target)
        run_tool("partx", "-d", loop, check=False)
        run_tool("losetup", "-d", loop, check=False)
    for rule in glob.glob("/run/udev/rules.d/70-tolvex-e2e-*.rules"):
        os.unlink(rule)
    for base in {"/dev/shm", tempfile.gettempdir()}:
        for d in glob.glob(os.path.join(base, "tolvex-e2e-*")):
            shutil.rmtree(d, ignore_errors=True)


def mounts():
    """(source, target) of every line of /proc/mounts, octal escapes decoded."""
    def unescape(s):
        return s.encode().decode("unicode_escape")
    with open("/proc/mounts") as f:
        return [(unescape(line.split()[0]), unescape(line.split()[1])) for line in f]


def format_size(n):
    """The size text the program shows: decimal units, one digit after the point."""
    if n < 1000:
        return "%d B" % n
    value = n / 1000.0
    units = ["KB", "MB", "GB", "TB", "PB"]
    i = 0
    while value >= 1000.0 and i < len(units) - 1:
        value /= 1000.0
        i += 1
    return "%.1f %s" % (value, units[i])
