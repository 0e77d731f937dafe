"""`list` against the fake UDisks2: filters, hidden rules, names, order, odd types."""

import os
import subprocess
import unittest

from bench import Bench, typed

BLOCK = "/org/freedesktop/UDisks2/block_devices/"


def lines(*rows):
    return b"".join("\t".join(r).encode() + b"\n" for r in rows)


class ListTest(unittest.TestCase):
    def list(self, fixture, config=None, **kw):
        b = Bench(self, fixture=fixture)
        r = b.run("list", config=config, **kw)
        self.assertEqual((r.status, r.stderr), (0, b""), r)
        return r.stdout

    def test_outputs(self):
        cases = [
            # Each skipped block fails exactly one filter; see the fixture's comment.
            ("filters.json", {"sort": "name"}, lines(
                ("/dev/sdb1", "KEEP", "ext4", "-", "2.0 KB"),
                ("/dev/sdb8", "LUKS", "crypto_LUKS", "-", "10.0 KB"))),
            ("drive_flags.json", {"sort": "size"}, lines(
                ("/dev/sde1", "OPTICAL", "ext4", "-", "4.0 KB"),
                ("/dev/sdd1", "EJECTABLE", "ext4", "-", "3.0 KB"),
                ("/dev/sdc1", "MEDIA", "ext4", "-", "2.0 KB"),
                ("/dev/sdb1", "REMOVABLE", "ext4", "-", "1.0 KB"))),
            ("hidden.json", {"sort": "size"}, lines(
                ("/dev/sdb9", "PLAIN", "ext4", "-", "9.0 KB"),
                ("/dev/sdb8", "EXTEF", "ext4", "-", "8.0 KB"),
                ("/dev/sdb7", "GPTESP", "vfat", "-", "7.0 KB"),
                ("/dev/sdb6", "FAT", "vfat", "-", "6.0 KB"))),
            ("hidden.json", {"sort": "name", "show_hidden": True}, lines(
                ("/dev/sdb3", "EFIDEEP", "ext4", "/srv/x/boot/efi2", "0 B"),
                ("/dev/sdb2", "EFIMOUNT", "ext4", "/mnt/BOOT/EFI", "0 B"),
                ("/dev/sdb4", "ESP", "vfat", "-", "4.0 KB"),
                ("/dev/sdb5", "ESPUPPER", "VFAT", "-", "5.0 KB"),
                ("/dev/sdb8", "EXTEF", "ext4", "-", "8.0 KB"),
                ("/dev/sdb6", "FAT", "vfat", "-", "6.0 KB"),
                ("/dev/sdb7", "GPTESP", "vfat", "-", "7.0 KB"),
                ("/dev/sdb1", "IGNORED", "ext4", "-", "1.0 KB"),
                ("/dev/sdb9", "PLAIN", "ext4", "-", "9.0 KB"))),
            ("names.json", {"sort": "size"}, lines(
                ("/dev/sde1", "JumpDrive", "ext4", "-", "6.0 KB"),
                ("/dev/sdd1", "Lexar", "ext4", "-", "5.0 KB"),
                ("/dev/sdc1", "sdc1", "ext4", "-", "4.0 KB"),
                ("/dev/sdb3", "SanDisk Ultra Fit", "ext4", "-", "3.0 KB"),
                ("/dev/sdb2", "Hinted", "ext4", "-", "2.0 KB"),
                ("/dev/sdb1", "LABEL", "ext4", "-", "1.0 KB"))),
            # Size as u gives 0; a label of type o is text; Device as s, no node;
            # MountPoints as as, unmounted; IdType as i, no type (two tabs).
            ("mistyped.json", {"sort": "size"}, lines(
                ("/dev/sdb7", "ENC", "crypto_LUKS", "-", "8.0 KB"),
                ("/dev/sdb6", "Acme Odd", "ext4", "-", "7.0 KB"),
                ("/dev/sdb5", "Acme Odd", "ext4", "-", "6.0 KB"),
                ("/dev/sdb4", "DRIVESTRING", "", "-", "5.0 KB"),
                ("/dev/sdb3", "MPSTRINGS", "ext4", "-", "3.0 KB"),
                ("/dev/sdb1", "/odd/label", "ext4", "-", "0 B"))),
            # No markup escaping in the list; a tab inside a label stays.
            ("escaping.json", {"sort": "size"},
             "/dev/sdb2\tФлешка \x01\x7f/\text4\t-\t2.0 KB\n"
             "/dev/sdb1\tQ\"uote\\Back\tTab & <b>bold</b>\text4\t-\t1.0 KB\n".encode()),
            ("empty.json", None, b""),
        ]
        for fixture, config, want in cases:
            with self.subTest(fixture=fixture, config=config):
                self.assertEqual(self.list(fixture, config), want)

    def test_mixed_tree_by_size(self):
        self.assertFalse(os.path.exists("/media/root/STICK"))
        self.assertEqual(self.list("mixed.json", {"sort": "size"}), lines(
            ("/dev/sdd1", "Vault", "crypto_LUKS", "-", "62.5 GB"),
            ("/dev/sdc", "BACKUP", "ext4", "-", "31.0 GB"),
            ("/dev/sr0", "Debian 12.4.0 amd64 n", "iso9660", "-", "661.7 MB"),
            # Mounted where nothing is: statvfs fails, sizes stay 0. The unlocked
            # container shows the mount of its cleartext filesystem.
            ("/dev/sdb1", "STICK", "vfat", "/media/root/STICK", "0 B"),
            ("/dev/sde1", "Verbatim STORE N GO", "crypto_LUKS", "/media/root/SECRET", "0 B")))

    def test_default_order_puts_mounted_first(self):
        # Equal keys follow the tree walk, which is unordered: compare the rest as a set.
        for sort in (None, "mount_time", "Name", "bogus"):
            with self.subTest(sort=sort):
                out = self.list("mixed.json", {"sort": sort} if sort else None)
                got = out.splitlines(keepends=True)
                self.assertEqual(sorted(got[:2]), sorted(lines(
                    ("/dev/sdb1", "STICK", "vfat", "/media/root/STICK", "0 B"),
                    ("/dev/sde1", "Verbatim STORE N GO", "crypto_LUKS", "/media/root/SECRET",
                     "0 B"),
                ).splitlines(keepends=True)))
                self.assertEqual(sorted(got[2:]), sorted(lines(
                    ("/dev/sdd1", "Vault", "crypto_LUKS", "-", "62.5 GB"),
                    ("/dev/sdc", "BACKUP", "ext4", "-", "31.0 GB"),
                    ("/dev/sr0", "Debian 12.4.0 amd64 n", "iso9660", "-", "661.7 MB"),
                ).splitlines(keepends=True)))

    def test_name_order_folds_case(self):
        b = Bench(self, fixture="drive_flags.json")
        for path, label in (("sdb1", "beta"), ("sdc1", "Alpha"), ("sdd1", "ZULU"),
                            ("sde1", "gamma")):
            b.udisks.set_property(BLOCK + path, "org.freedesktop.UDisks2.Block", "IdLabel",
                                  typed("s", label))
        r = b.run("list", config={"sort": "name"})
        self.assertEqual(r.stdout, lines(
            ("/dev/sdc1", "Alpha", "ext4", "-", "2.0 KB"),
            ("/dev/sdb1", "beta", "ext4", "-", "1.0 KB"),
            ("/dev/sde1", "gamma", "ext4", "-", "4.0 KB"),
            ("/dev/sdd1", "ZULU", "ext4", "-", "3.0 KB")))

    def test_mount_point_skips_empty_entries(self):
        b = Bench(self, fixture="names.json")
        b.udisks.set_property(BLOCK + "sdb1", "org.freedesktop.UDisks2.Filesystem",
                              "MountPoints", typed("aay", ["\0", "", "/nowhere/a\0", "/b\0"]))
        r = b.run("list", config={"sort": "name"})
        self.assertIn(b"/dev/sdb1\tLABEL\text4\t/nowhere/a\t0 B\n", r.stdout)


class NoDevicesTest(unittest.TestCase):
    def test_bus_unreachable(self):
        b = Bench(self, bus=False)
        r = b.run("list")
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (0, b"", b"tolvex-storage: No such file or directory\n"))
        # A path that is no socket: the connect is refused.
        env = dict(b.env)
        plain = os.path.join(b.dir, "not-a-socket")
        open(plain, "w").close()
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + plain
        r = b.run("list", env=env)
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (0, b"", b"tolvex-storage: Connection refused\n"))

    def test_snapshot_failures_are_silent(self):
        b = Bench(self, fixture="sample.json")
        b.udisks.fail("GetManagedObjects", "org.freedesktop.UDisks2.Error.Failed", "broken")
        r = b.run("list")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"", b""))
        b.udisks.release_name()   # nobody owns the name: ServiceUnknown
        r = b.run("list")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"", b""))

    def test_one_connection_one_call(self):
        b = Bench(self, fixture="sample.json")
        b.run("list")
        calls = b.udisks.calls()
        self.assertEqual([(c["path"], c["interface"], c["member"], c["args"]) for c in calls],
                         [("/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", [])])


class ClosedStreamsTest(unittest.TestCase):
    """A standard stream closed at start stays closed, and no descriptor of the
    program's own takes its number."""

    def setUp(self):
        self.b = Bench(self, fixture="sample.json")

    def argv(self, redirections, *args):
        return ["/bin/sh", "-c", 'exec "$0" "$@" ' + redirections, Bench.binary(), *args]

    def test_closed_streams_act_closed(self):
        listing = self.b.run("list").stdout
        self.assertNotEqual(listing, b"")
        cases = [
            (">&-", ["list"], 1, b"",
             b"tolvex-storage: cannot write to standard output: Bad file descriptor\n"),
            (">&-", ["once"], 0, b"", b""),
            (">&-", ["watch"], 0, b"", b""),
            ("2>&-", ["list"], 0, listing, b""),
            ("<&-", ["list"], 0, listing, b""),
        ]
        for redirections, args, status, out, err in cases:
            with self.subTest(redirections=redirections, args=args):
                r = subprocess.run(self.argv(redirections, *args), env=self.b.env, cwd=self.b.dir,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (status, out, err))

    def test_watch_holds_closed_streams_with_the_null_device(self):
        once = self.b.run("once").stdout
        proc = subprocess.Popen(self.argv("<&- 2>&-", "watch"), env=self.b.env, cwd=self.b.dir,
                                stdout=subprocess.PIPE)
        self.b.procs.append(proc)
        self.assertEqual(Bench.read_line(proc), once)
        for fd, access in ((0, os.O_WRONLY), (2, os.O_RDONLY)):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (proc.pid, fd)), "/dev/null")
            with open("/proc/%d/fdinfo/%d" % (proc.pid, fd)) as f:
                flags = int(f.read().split("flags:")[1].split()[0], 8)
            # Opened the other way round, so reading stdin or writing stderr fails.
            self.assertEqual(flags & os.O_ACCMODE, access, fd)


if __name__ == "__main__":
    unittest.main()
