"""`watch` against the real udisksd: a mount and an unmount made by udisksctl
behind its back each bring a new bar line."""

import json
import signal
import sys
import time
import unittest

import bench
import real_udisks

ENV = None

CONFIG = {
    "tooltip_format": "{block}|{mount}|{icon}",
    "icons": {"mounted": "M", "unmounted": "U", "encrypted": "E", "read_only": "R"},
    "hide_when_empty": False,
}


def setUpModule():
    global ENV
    ENV = real_udisks.start_for_module()


def tearDownModule():
    real_udisks.stop_for_module(ENV)


def ext4_entry(line):
    """The ext4 partition's tooltip entry in one bar line, split at "|"."""
    node = ENV.stick.ext4.node
    bar = json.loads(line)
    for entry in bar.get("tooltip", "").split("\n")[1:]:
        fields = entry[len("• "):].split("|")
        if fields[0] == node:
            return fields
    return None


class Watch(unittest.TestCase):
    def setUp(self):
        ENV.reset()

    def read_until(self, proc, wanted, timeout=5.0):
        """Lines until the ext4 entry equals WANTED; returns how many came and
        the seconds until the matching one."""
        started = time.monotonic()
        count, last = 0, None
        while time.monotonic() - started < timeout:
            line = bench.Bench.read_line(proc, timeout=started + timeout - time.monotonic())
            if line is None:
                break
            count += 1
            last = ext4_entry(line)
            if last == wanted:
                return count, time.monotonic() - started
        self.fail("no line with %r within %s s (%d lines, last entry %r)"
                  % (wanted, timeout, count, last))

    def test_mount_and_unmount_by_udisksctl_bring_new_lines(self):
        ext4 = ENV.stick.ext4
        target = "/media/root/" + ext4.label
        proc = ENV.start_program("watch", config=CONFIG)
        self.addCleanup(bench.end_process, proc)
        first = bench.Bench.read_line(proc, timeout=5)
        self.assertIsNotNone(first, "no first line")
        self.assertEqual(ext4_entry(first), [ext4.node, "", "U"])
        self.assertIsNone(bench.Bench.read_line(proc, timeout=0.5),
                          "a line without any change")

        out = ENV.udisksctl("mount", "-b", ext4.node).stdout.decode()
        self.assertIn(target, out)
        lines, seconds = self.read_until(proc, [ext4.node, target, "M"])
        sys.stderr.write("mount: %d line(s), %.3f s after udisksctl\n" % (lines, seconds))

        ENV.udisksctl("unmount", "-b", ext4.node)
        lines, seconds = self.read_until(proc, [ext4.node, "", "U"])
        sys.stderr.write("unmount: %d line(s), %.3f s after udisksctl\n" % (lines, seconds))

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(5), 0)
        self.assertEqual(bench.Bench.stderr_of(proc), b"")

    def test_a_restarted_daemon_is_followed_under_its_new_name(self):
        ext4 = ENV.stick.ext4
        proc = ENV.start_program("watch", config=CONFIG)
        self.addCleanup(bench.end_process, proc)
        self.assertIsNotNone(bench.Bench.read_line(proc, timeout=5), "no first line")
        old_owner = ENV.bus.name_owner(real_udisks.UDISKS_NAME)
        ENV.restart_udisksd()
        self.assertNotEqual(ENV.bus.name_owner(real_udisks.UDISKS_NAME), old_owner)
        ENV.udisksctl("mount", "-b", ext4.node)
        self.read_until(proc, [ext4.node, "/media/root/" + ext4.label, "M"])
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    unittest.main()
