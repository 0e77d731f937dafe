"""Device actions through the command line: the calls the service receives,
the processes started, and how failures are reported."""
import fcntl
import os
import subprocess
import time
import unittest

from bench import Bench, end_process, typed, wait_until
from trees import DRIVE, ENC, FS, block, block_path, doc, drive, drive_path

NO_INTERACTION = {"auth.no_user_interaction": typed("b", True)}
DRIVE_A = drive_path("A")   # removable and ejectable
DRIVE_B = drive_path("B")   # removable only
DRIVE_C = drive_path("C")   # ejectable only
DRIVE_D = drive_path("D")   # optical only: cannot be powered off
CLEAR = block_path("dm_2d0")


def tree(extra=None, mount_points=None):
    """KEY mounted, DATA unmounted, VAULT locked, OPEN unlocked (cleartext unmounted),
    DISC on an optical drive."""
    return doc({
        DRIVE_A: drive(removable=True, ejectable=True),
        DRIVE_B: drive(removable=True),
        DRIVE_C: drive(ejectable=True),
        DRIVE_D: drive(optical=True),
        block_path("sdb1"): block("/dev/sdb1", DRIVE_A, "KEY", mount="/media/root/KEY"),
        block_path("sdc1"): block("/dev/sdc1", DRIVE_B, "DATA"),
        block_path("sdd1"): block("/dev/sdd1", DRIVE_C, "VAULT", encrypted=True),
        block_path("sde1"): block("/dev/sde1", DRIVE_B, "OPEN", encrypted=True, cleartext=CLEAR),
        CLEAR: block("/dev/dm-0", "/", "OPENFS"),
        block_path("sr0"): block("/dev/sr0", DRIVE_D, "DISC", fs="iso9660"),
    }, extra or {}, mount_points=mount_points or {block_path("sdc1"): "/media/root/DATA"})


def actions_of(calls):
    """The calls other than listings: (member, interface, path, options)."""
    return [(c["member"], c["interface"], c["path"], c["options"]) for c in calls
            if c["member"] != "GetManagedObjects"]


class ActionTestCase(unittest.TestCase):
    def setUp(self):
        self.b = Bench(self, doc=tree())

    def run_bin(self, *args, env=None, config=None):
        return self.b.run(*args, env=env, config=config)

    def assert_failed(self, r, text):
        """Status 1, the text on stderr and as the body of one critical notification."""
        self.assertEqual((r.status, r.out, r.err), (1, "", "tolvex-storage: %s\n" % text))
        runs = self.b.programs.wait_runs("notify-send")
        time.sleep(0.05)  # no second notification follows
        self.assertEqual([run["argv"] for run in self.b.programs.runs("notify-send")],
                         [["--app-name=tolvex-storage", "-u", "critical", "tolvex-storage",
                           text]])
        self.assertEqual(len(runs), 1)

    def assert_nothing_started(self):
        time.sleep(0.1)  # detached children would have recorded by now
        for name in ("notify-send", "kitty", "xdg-open", "wl-copy"):
            self.assertEqual(self.b.programs.runs(name), [], name)


class Calls(ActionTestCase):
    def test_each_bus_action_sends_its_one_call(self):
        cases = [
            (["mount", "/dev/sdc1"], [("Mount", FS, block_path("sdc1"), NO_INTERACTION)]),
            # An unlocked container mounts and unmounts through its cleartext device.
            (["mount", "/dev/sde1"], [("Mount", FS, CLEAR, NO_INTERACTION)]),
            (["unmount", "/dev/sdb1"], [("Unmount", FS, block_path("sdb1"), NO_INTERACTION)]),
            (["eject", "/dev/sdb1"], [("Unmount", FS, block_path("sdb1"), NO_INTERACTION),
                                      ("Eject", DRIVE, DRIVE_A, NO_INTERACTION)]),
            (["eject", "/dev/sdd1"], [("Eject", DRIVE, DRIVE_C, NO_INTERACTION)]),
            (["poweroff", "/dev/sdb1"], [("PowerOff", DRIVE, DRIVE_A, NO_INTERACTION)]),
            (["lock", "/dev/sde1"], [("Lock", ENC, block_path("sde1"), {})]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.b.udisks.load(doc=tree())
                self.b.udisks.clear_calls()
                r = self.run_bin(*args)
                self.assertEqual((r.status, r.out, r.err), (0, "", ""))
                self.assertEqual(actions_of(self.b.udisks.calls()), expected)
        self.assert_nothing_started()

    def test_each_action_uses_a_connection_of_its_own(self):
        r = self.run_bin("eject", "/dev/sdb1")
        self.assertEqual(r.status, 0, r.err)
        listing, unmount, eject = self.b.udisks.calls()
        self.assertEqual(listing["member"], "GetManagedObjects")
        self.assertNotEqual(listing["sender"], unmount["sender"])
        self.assertEqual(unmount["sender"], eject["sender"])

        self.b.udisks.clear_calls()
        r = self.run_bin("open", "/dev/sdc1")
        self.assertEqual(r.status, 0, r.err)
        calls = self.b.udisks.calls()
        self.assertEqual([c["member"] for c in calls],
                         ["GetManagedObjects", "Mount", "GetManagedObjects"])
        self.assertEqual(len({c["sender"] for c in calls}), 3)

    def test_a_word_that_names_no_device_acts_on_none(self):
        env = dict(self.b.env, WAYLAND_DISPLAY="wayland-test")
        words = ("mount", "unmount", "eject", "poweroff", "lock", "unlock", "open", "copy")
        specs = ("STIK", "key", "/dev/sdb", "sdb1/", 'it\'s "KEY"', "STIK", "STIK", "STIK")
        for word, spec in zip(words, specs):
            with self.subTest(word=word, spec=spec):
                self.b.udisks.clear_calls()
                r = self.run_bin(word, spec, env=env)
                self.assertEqual((r.status, r.out, r.err), (
                    1, "", 'tolvex-storage: no removable storage device matches "%s"\n' % spec))
                self.assertEqual([c["member"] for c in self.b.udisks.calls()],
                                 ["GetManagedObjects"])
        self.assert_nothing_started()

        # An empty or absent word still takes the first device, the mounted KEY.
        for args in (["unmount", ""], ["unmount"]):
            with self.subTest(args=args):
                self.b.udisks.load(doc=tree())
                self.b.udisks.clear_calls()
                r = self.run_bin(*args)
                self.assertEqual((r.status, r.out, r.err), (0, "", ""))
                self.assertEqual(actions_of(self.b.udisks.calls()),
                                 [("Unmount", FS, block_path("sdb1"), NO_INTERACTION)])

    def test_not_applicable_ends_with_2_and_does_nothing(self):
        cases = [("mount", "/dev/sdb1"), ("unmount", "/dev/sdc1"), ("lock", "/dev/sdc1"),
                 ("lock", "/dev/sdd1"), ("unlock", "/dev/sdc1"), ("unlock", "/dev/sde1"),
                 ("eject", "/dev/sdc1"), ("poweroff", "/dev/sr0")]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_bin(*args)
                self.assertEqual((r.status, r.out, r.err), (2, "", ""))
        self.assertEqual(actions_of(self.b.udisks.calls()), [])
        self.assert_nothing_started()


class Processes(ActionTestCase):
    def test_open_of_a_mounted_device_starts_the_file_manager_at_once(self):
        mount = "/media/root/it's a \"key\" $HOME"
        self.b.udisks.load(doc=tree({block_path("sdb1"): block("/dev/sdb1", DRIVE_A, "KEY",
                                                               mount=mount)}))
        for config, argv in [(None, [mount]),
                             ({"file_manager_command": "xdg-open --new-window"},
                              ["--new-window", mount])]:
            with self.subTest(config=config):
                self.b.programs.clear()
                self.b.udisks.clear_calls()
                r = self.run_bin("open", "/dev/sdb1", config=config)
                self.assertEqual((r.status, r.out, r.err), (0, "", ""))
                runs = self.b.programs.wait_runs("xdg-open")
                self.assertEqual([run["argv"] for run in runs], [argv])
                self.assertEqual([c["member"] for c in self.b.udisks.calls()],
                                 ["GetManagedObjects"])

    def test_open_of_an_unlocked_container_mounts_and_opens_its_cleartext_filesystem(self):
        r = self.run_bin("open", "/dev/sde1")
        self.assertEqual((r.status, r.out, r.err), (0, "", ""))
        self.assertEqual(actions_of(self.b.udisks.calls()),
                         [("Mount", FS, CLEAR, NO_INTERACTION)])
        [opened] = self.b.programs.wait_runs("xdg-open")
        self.assertEqual(opened["argv"], ["/media/root/OPENFS"])

    def test_open_and_copy_of_an_unmounted_device_mount_first(self):
        env = dict(self.b.env, WAYLAND_DISPLAY="wayland-test")
        for word in ("open", "copy"):
            with self.subTest(word=word):
                self.b.udisks.load(doc=tree())
                self.b.udisks.clear_calls()
                r = self.run_bin(word, "/dev/sdc1", env=env)
                self.assertEqual((r.status, r.out, r.err), (0, "", ""))
                self.assertEqual(actions_of(self.b.udisks.calls()),
                                 [("Mount", FS, block_path("sdc1"), NO_INTERACTION)])
        [opened] = self.b.programs.wait_runs("xdg-open")
        self.assertEqual(opened["argv"], ["/media/root/DATA"])
        # The path goes to the clipboard tool on its stdin, without a line end.
        [copied] = self.b.programs.runs("wl-copy")
        self.assertEqual((copied["argv"], copied["stdin"]), ([], "/media/root/DATA"))

    def test_unlock_starts_the_terminal_with_the_quoted_block_node(self):
        node = "/dev/disk/by-label/it's mine"
        self.b.udisks.load(doc=tree({block_path("sdd1"): block(node, DRIVE_C, "VAULT",
                                                               encrypted=True)}))
        self.b.programs.configure("kitty", read_stdin=False)
        r = self.run_bin("unlock", "VAULT")
        self.assertEqual((r.status, r.out, r.err), (0, "", ""))
        [run] = self.b.programs.wait_runs("kitty")
        self.assertEqual(run["argv"], ["-e", "udisksctl", "unlock", "--block-device", node])
        self.assertEqual(actions_of(self.b.udisks.calls()), [])

    def test_unlock_succeeds_once_the_shell_started_even_without_a_terminal(self):
        r = self.run_bin("unlock", "/dev/sdd1",
                         config={"unlock_command": "no-such-terminal-xyz -e"})
        self.assertEqual((r.status, r.out, r.err), (0, "", ""))
        self.assert_nothing_started()


class Failures(ActionTestCase):
    def test_locked_device_is_refused_without_a_connection(self):
        for word in ("mount", "open", "copy"):
            with self.subTest(word=word):
                self.b.programs.clear()
                self.b.udisks.clear_calls()
                r = self.run_bin(word, "/dev/sdd1")
                self.assert_failed(r, "device is locked; unlock it first")
                self.assertEqual([c["member"] for c in self.b.udisks.calls()],
                                 ["GetManagedObjects"])

    def test_service_errors_are_reported_unchanged(self):
        busy = "org.freedesktop.UDisks2.Error.DeviceBusy"
        cases = [("Mount", ["mount", "/dev/sdc1"]), ("Unmount", ["unmount", "/dev/sdb1"]),
                 ("Eject", ["eject", "/dev/sdd1"]), ("PowerOff", ["poweroff", "/dev/sdb1"]),
                 ("Lock", ["lock", "/dev/sde1"]), ("Mount", ["open", "/dev/sdc1"]),
                 ("Mount", ["copy", "/dev/sdc1"])]
        for member, args in cases:
            with self.subTest(args=args):
                self.b.programs.clear()
                self.b.udisks.clear_replies()
                text = "%s of %s refused: it's busy" % (member, args[1])
                self.b.udisks.fail(member, busy, text)
                self.b.udisks.clear_calls()
                r = self.run_bin(*args)
                self.assert_failed(r, text)
                # No lookup follows a failed mount.
                self.assertEqual([c["member"] for c in self.b.udisks.calls()],
                                 ["GetManagedObjects", member])
        self.assertEqual(self.b.programs.runs("xdg-open"), [])

    def test_eject_stops_when_its_unmount_fails(self):
        self.b.udisks.fail("Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy",
                           "Error unmounting /dev/sdb1: target is busy")
        r = self.run_bin("eject", "/dev/sdb1")
        self.assert_failed(r, "Error unmounting /dev/sdb1: target is busy")
        self.assertEqual([c["member"] for c in self.b.udisks.calls()],
                         ["GetManagedObjects", "Unmount"])

    def test_copy_without_a_clipboard(self):
        r = self.run_bin("copy", "/dev/sdb1")
        self.assert_failed(r, "clipboard unavailable: no graphical session "
                              "(WAYLAND_DISPLAY and DISPLAY are unset)")
        self.assertEqual(self.b.programs.runs("wl-copy"), [])

    def test_copy_when_the_clipboard_tool_fails(self):
        self.b.programs.configure("wl-copy", status=1,
                                  stderr="Failed to connect to a Wayland server\n")
        env = dict(self.b.env, WAYLAND_DISPLAY="wayland-test")
        r = self.run_bin("copy", "/dev/sdb1", env=env)
        self.assert_failed(r, "failed to set clipboard: Failed to connect to a Wayland server")
        [run] = self.b.programs.runs("wl-copy")
        self.assertEqual(run["stdin"], "/media/root/KEY")

    def test_mount_point_not_found_after_mounting_leaves_it_mounted(self):
        unresolved = "device mounted but mount point could not be resolved"
        # Mounted where the filters hide it: the device is no longer listed.
        self.b.udisks.load(doc=tree(mount_points={block_path("sdc1"): "/boot/efi"}))
        r = self.run_bin("copy", "/dev/sdc1", env=dict(self.b.env, WAYLAND_DISPLAY="w"))
        self.assert_failed(r, unresolved)
        self.assertEqual(self.b.programs.runs("wl-copy"), [])

        # The lookup's snapshot fails.
        self.b.programs.clear()
        self.b.udisks.load(doc=tree())
        self.b.udisks.clear_calls()
        self.b.udisks.delay("Mount", 800)
        proc = self.b.start("open", "/dev/sdc1", stderr=subprocess.PIPE)
        wait_until(lambda: self.b.udisks.calls("Mount"), what="the Mount call")
        self.b.udisks.fail("GetManagedObjects", "org.freedesktop.DBus.Error.Failed", "gone",
                           times=1)
        self.assertEqual(proc.wait(10), 1)
        self.assertEqual(proc.stderr.read(), b"tolvex-storage: %s\n" % unresolved.encode())
        self.assertEqual(self.b.programs.runs("xdg-open"), [])
        # Nothing is undone: no Unmount follows.
        self.assertEqual([c["member"] for c in self.b.udisks.calls()][-2:],
                         ["Mount", "GetManagedObjects"])
        self.assertTrue(self.b.udisks.tree()["data"][0][block_path("sdc1")][FS]
                        ["MountPoints"]["data"])

    def test_connection_failures_after_the_listing(self):
        """The bus socket goes away while the service answers the listing, so the
        action's own connection fails."""
        cases = [("mount", "/dev/sdc1", "GetManagedObjects", None),
                 ("unmount", "/dev/sdb1", "GetManagedObjects", None),
                 ("eject", "/dev/sdb1", "GetManagedObjects", None),
                 ("poweroff", "/dev/sdb1", "GetManagedObjects", None),
                 ("lock", "/dev/sde1", "GetManagedObjects", None),
                 ("open", "/dev/sdc1", "GetManagedObjects", None),
                 # Here the mount's connection works and the lookup's does not.
                 ("copy", "/dev/sdc1", "Mount",
                  "device mounted but mount point could not be resolved")]
        socket = self.b.bus.socket
        for word, spec, member, text in cases:
            with self.subTest(word=word, after=member):
                self.b.programs.clear()
                self.b.udisks.load(doc=tree())
                self.b.udisks.clear_calls()
                self.b.udisks.clear_replies()
                self.b.udisks.delay(member, 800, times=1)
                proc = self.b.start(word, spec, stderr=subprocess.PIPE,
                                    env=dict(self.b.env, WAYLAND_DISPLAY="w"))
                try:
                    wait_until(lambda: self.b.udisks.calls(member), what=member)
                    os.rename(socket, socket + ".away")
                    self.assertEqual(proc.wait(10), 1)
                finally:
                    if os.path.exists(socket + ".away"):
                        os.rename(socket + ".away", socket)
                err = proc.stderr.read().decode()
                expected = text or "No such file or directory"
                self.assertEqual(err, "tolvex-storage: %s\n" % expected)
                [run] = self.b.programs.wait_runs("notify-send")
                self.assertEqual(run["argv"][-1], expected)
                self.assertEqual(actions_of(self.b.udisks.calls()),
                                 [] if member == "GetManagedObjects" else
                                 [("Mount", FS, block_path("sdc1"), NO_INTERACTION)])

    def test_notification_is_sent_before_the_stderr_line(self):
        """stderr is a full pipe: the program blocks on its line until we read,
        so the notification can only have come first."""
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETFL, os.O_NONBLOCK)
        filled = 0
        try:
            while True:
                filled += os.write(write_end, b"x" * 4096)
        except BlockingIOError:
            pass
        fcntl.fcntl(write_end, fcntl.F_SETFL, 0)
        proc = subprocess.Popen([Bench.binary(), "mount", "/dev/sdd1"], env=self.b.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=write_end, cwd=self.b.dir)
        os.close(write_end)
        try:
            [run] = self.b.programs.wait_runs("notify-send")
            self.assertEqual(run["argv"][-1], "device is locked; unlock it first")
            self.assertIsNone(proc.poll())  # still blocked on its stderr line
            data = b""
            while True:
                chunk = os.read(read_end, 65536)
                if not chunk:
                    break
                data += chunk
            self.assertEqual(proc.wait(10), 1)
        finally:
            end_process(proc)
            os.close(read_end)
        self.assertEqual(data[filled:], b"tolvex-storage: device is locked; unlock it first\n")


if __name__ == "__main__":
    unittest.main()
