"""Sizes of mounted devices come from the mounted filesystem: a tmpfs of known size."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from bench import Bench, typed

if os.geteuid() != 0:
    print("skipped: needs root to mount a tmpfs of known size", file=sys.stderr)
    sys.exit(77)

BLOCK = "/org/freedesktop/UDisks2/block_devices/"
FS = "org.freedesktop.UDisks2.Filesystem"


class MountedSizesTest(unittest.TestCase):
    def mount_tmpfs(self, options):
        where = tempfile.mkdtemp(prefix="tolvex-tmpfs-")
        self.addCleanup(os.rmdir, where)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", where],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + r.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", where], check=True)
        return where

    def bench_with_mount(self, where):
        b = Bench(self, fixture="sample.json")
        b.udisks.set_property(BLOCK + "sdc", FS, "MountPoints", typed("aay", [where + "\0"]))
        return b

    def test_list_and_once_read_the_filesystem(self):
        where = self.mount_tmpfs("size=4m")
        with open(os.path.join(where, "f"), "wb") as f:
            f.write(b"\0" * 1000000)   # 245 pages of 4096 bytes
        b = self.bench_with_mount(where)
        r = b.run("list", config={"sort": "size"})
        self.assertEqual(r.stdout.splitlines()[0:2], [
            b"/dev/sdd1\tVault\tcrypto_LUKS\t-\t62.5 GB",
            # Block size 15.6 GB is replaced by the tmpfs's 4194304 bytes.
            ("/dev/sdc\tBACKUP\text4\t%s\t4.2 MB" % where).encode()])
        r = b.run("once", config={"sort": "size", "tooltip_format": "{name}|{capacity}|{used}|"
                                  "{free}|{icon}", "icons": {"mounted": "M", "read_only": "R"}})
        tip = json.loads(r.stdout)["tooltip"].split("\n")
        self.assertIn("• BACKUP|4.2 MB|1.0 MB|3.2 MB|M", tip)
        self.assertEqual(json.loads(r.stdout)["class"], ["storage", "mounted", "encrypted"])

    def test_read_only_filesystem_on_writable_block(self):
        where = self.mount_tmpfs("size=4m,ro")
        b = self.bench_with_mount(where)
        r = b.run("once", config={"sort": "size", "tooltip_format": "{name}|{state}|{icon}",
                                  "icons": {"mounted": "M", "read_only": "R"}})
        line = json.loads(r.stdout)
        self.assertEqual(line["class"], ["storage", "mounted", "readonly", "encrypted"])
        self.assertIn("• BACKUP|Read-only|R", line["tooltip"].split("\n"))


if __name__ == "__main__":
    unittest.main()
