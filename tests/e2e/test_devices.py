"""The program against the real udisksd: what it lists, what its actions do
to a loop-backed stick, and how the daemon's own errors reach the user."""

import json
import os
import time
import unittest

import real_udisks
from real_udisks import DRIVE, FILESYSTEM, format_size

ENV = None

# One tooltip line per device that keeps every field apart.
CONFIG = {
    "tooltip_format": "{block}|{name}|{fs}|{capacity}|{used}|{free}|{mount}|{state}|{icon}",
    "icons": {"mounted": "M", "unmounted": "U", "encrypted": "E", "read_only": "R"},
    "hide_when_empty": False,
}


def setUpModule():
    global ENV
    ENV = real_udisks.start_for_module()


def tearDownModule():
    real_udisks.stop_for_module(ENV)


def our_nodes():
    """Every node of the test's images: whatever else the machine has is not judged."""
    return {d.loop for d in ENV.disks} | {p.node for p in ENV.partitions()}


def list_lines(result):
    fields = [line.split("\t") for line in result.out.splitlines()]
    return [f for f in fields if f[0] in our_nodes()]


def tooltip_lines(result):
    """The bar line's tooltip entries of our devices, each split at "|"."""
    lines = result.out.splitlines()
    assert len(lines) == 1, result
    bar = json.loads(lines[0])
    entries = bar.get("tooltip", "").split("\n")[1:]
    fields = [e[len("• "):].split("|") for e in entries]
    return bar, {f[0]: f for f in fields if f[0] in our_nodes()}


def fs_sizes(mount_point):
    st = os.statvfs(mount_point)
    total, free = st.f_frsize * st.f_blocks, st.f_frsize * st.f_bavail
    return format_size(total), format_size(total - free), format_size(free)


def members(calls):
    return [(c["path"], c["interface"], c["member"], c["payload"]) for c in calls]


NO_INTERACTION_PAYLOAD = {"type": "a{sv}",
                          "data": [{"auth.no_user_interaction": {"type": "b", "data": True}}]}


class E2ETest(unittest.TestCase):
    def setUp(self):
        ENV.reset()
        self.stick = ENV.stick

    def mount_point(self, part):
        return "/media/root/" + part.label

    def assertMountedAt(self, part, target):
        self.assertIn((part.node, target), real_udisks.mounts())
        self.assertEqual(ENV.mount_points(part), [target])

    def assertNoNotification(self):
        # notify-send would have been started before the program ended; give
        # the detached fake a moment to record itself.
        time.sleep(0.3)
        self.assertEqual(ENV.programs.runs("notify-send"), [])


class Listing(E2ETest):
    def test_daemon_reports_the_images_as_built(self):
        objects = ENV.objects()
        drive_path = str(objects[self.stick.ext4.object_path]
                         ["org.freedesktop.UDisks2.Block"]["Drive"])
        drive = objects[drive_path][DRIVE]
        self.assertEqual((drive["Vendor"], drive["Model"], drive["Removable"],
                          drive["MediaRemovable"], drive["Ejectable"], drive["Optical"]),
                         ("Tolvex", "E2E Stick", True, True, False, False))
        for part in self.stick.partitions:
            block = objects[part.object_path]["org.freedesktop.UDisks2.Block"]
            self.assertEqual((bytes(block["Device"]), str(block["IdType"]),
                              str(block["IdLabel"]), int(block["Size"]), str(block["Drive"])),
                             (part.node.encode() + b"\0", part.fs, part.label, part.size,
                              drive_path), part)
        self.assertEqual(str(objects[self.stick.luks.object_path]
                             ["org.freedesktop.UDisks2.Encrypted"]["CleartextDevice"]), "/")
        # The fixed disk has no drive at all; both whole disks carry a table.
        fixed = ENV.fixed.partitions[0]
        self.assertEqual(str(objects[fixed.object_path]["org.freedesktop.UDisks2.Block"]
                             ["Drive"]), "/")
        for disk in (self.stick, ENV.fixed):
            self.assertIn("org.freedesktop.UDisks2.PartitionTable", objects[disk.object_path])

    def test_list_shows_the_three_partitions_and_neither_disk(self):
        r = ENV.run("list")
        self.assertEqual((r.status, r.err), (0, ""), r)
        s = self.stick
        self.assertCountEqual(list_lines(r), [
            [s.ext4.node, s.ext4.label, "ext4", "-", "25.2 MB"],
            [s.vfat.node, s.vfat.label, "vfat", "-", "16.8 MB"],
            # No label and no hint name: the drive's vendor and model.
            [s.luks.node, "Tolvex E2E Stick", "crypto_LUKS", "-", "21.0 MB"],
        ])

    def test_once_shows_names_types_sizes_and_states(self):
        r = ENV.run("once", config=CONFIG)
        self.assertEqual((r.status, r.err), (0, ""), r)
        bar, lines = tooltip_lines(r)
        s = self.stick
        self.assertEqual(lines, {
            s.ext4.node: [s.ext4.node, s.ext4.label, "ext4", "25.2 MB", "0 B", "0 B", "", "",
                          "U"],
            s.vfat.node: [s.vfat.node, s.vfat.label, "vfat", "16.8 MB", "0 B", "0 B", "", "",
                          "U"],
            s.luks.node: [s.luks.node, "Tolvex E2E Stick", "crypto_LUKS", "21.0 MB", "0 B",
                          "0 B", "", "Encrypted · Locked", "E"],
        })
        self.assertIn("encrypted", bar["class"])


class Actions(E2ETest):
    def test_mount_shows_the_real_filesystem_then_unmount(self):
        ext4 = self.stick.ext4
        target = self.mount_point(ext4)
        with ENV.monitor.window() as calls:
            r = ENV.run("mount", ext4.label)
        self.assertEqual((r.status, r.out, r.err), (0, "", ""), r)
        self.assertEqual(members(calls), [(ext4.object_path, FILESYSTEM, "Mount",
                                           NO_INTERACTION_PAYLOAD)])
        self.assertMountedAt(ext4, target)

        capacity, used, free = fs_sizes(target)
        # The filesystem is smaller than its partition (ext4's own metadata).
        self.assertNotEqual(capacity, "25.2 MB")
        bar, lines = tooltip_lines(ENV.run("once", config=CONFIG))
        self.assertEqual(lines[ext4.node], [ext4.node, ext4.label, "ext4", capacity, used,
                                            free, target, "", "M"])
        self.assertEqual(bar["alt"], "storage-mounted")
        self.assertIn("mounted", bar["class"])
        listed = list_lines(ENV.run("list"))
        self.assertEqual(listed[0], [ext4.node, ext4.label, "ext4", target, capacity],
                         "a mounted device comes before the unmounted ones")

        with ENV.monitor.window() as calls:
            r = ENV.run("unmount", ext4.label)
        self.assertEqual((r.status, r.out, r.err), (0, "", ""), r)
        self.assertEqual(members(calls), [(ext4.object_path, FILESYSTEM, "Unmount",
                                           NO_INTERACTION_PAYLOAD)])
        self.assertNotIn(ext4.node, [src for src, _ in real_udisks.mounts()])
        self.assertEqual(ENV.mount_points(ext4), [])
        self.assertFalse(os.path.exists(target))
        self.assertNoNotification()

    def test_open_and_copy_of_a_mounted_device_make_no_call(self):
        ext4 = self.stick.ext4
        target = ENV.mount(ext4)
        files = ENV.programs.add("tvx-files", read_stdin=False)
        config = dict(CONFIG, file_manager_command=files + " --new-window")
        # Chosen by the last component of the object path, and by the whole path.
        with ENV.monitor.window() as calls:
            opened = ENV.run("open", os.path.basename(ext4.object_path), config=config)
            copied = ENV.run("copy", ext4.object_path, config=config)
        for r in (opened, copied):
            self.assertEqual((r.status, r.out, r.err), (0, "", ""), r)
        self.assertEqual(members(calls), [])
        runs = ENV.programs.wait_runs("tvx-files")
        self.assertEqual([run["argv"] for run in runs], [["--new-window", target]])
        self.assertEqual([(run["argv"], run["stdin"]) for run in ENV.programs.runs("wl-copy")],
                         [([], target)])
        self.assertEqual([m for m in real_udisks.mounts() if m[0] == ext4.node],
                         [(ext4.node, target)])

    def test_copy_of_an_unmounted_device_mounts_it_and_copies_the_path(self):
        ext4 = self.stick.ext4
        with ENV.monitor.window() as calls:
            r = ENV.run("copy", ext4.label)
        self.assertEqual((r.status, r.out, r.err), (0, "", ""), r)
        target = self.mount_point(ext4)
        self.assertMountedAt(ext4, target)
        self.assertEqual([c["member"] for c in calls], ["Mount"])
        runs = ENV.programs.wait_runs("wl-copy")
        self.assertEqual([(run["argv"], run["stdin"]) for run in runs], [([], target)])


class DaemonErrors(E2ETest):
    def drive_path(self):
        return str(ENV.objects()[self.stick.ext4.object_path]
                   ["org.freedesktop.UDisks2.Block"]["Drive"])

    def test_refusals_reach_notification_and_stderr_unchanged(self):
        s = self.stick
        cases = [
            # (words, mounted first, the call the program makes)
            (["mount", s.vfat.label], False, (s.vfat.object_path, FILESYSTEM, "Mount")),
            (["poweroff", s.luks.node], False, (self.drive_path(), DRIVE, "PowerOff")),
            (["poweroff", s.ext4.label], True, (self.drive_path(), DRIVE, "PowerOff")),
        ]
        for words, mounted, (path, interface, member) in cases:
            with self.subTest(words=words, mounted=mounted):
                ENV.reset()
                if mounted:
                    ENV.mount(s.ext4)
                # Ask the daemon first, so the program's text can be compared with its.
                refusal = ENV.call(path, interface, member, real_udisks.NO_INTERACTION)
                if refusal is None:
                    ENV.reset()
                    self.skipTest("the daemon accepted %s here" % member)
                with ENV.monitor.window() as calls:
                    r = ENV.run(*words)
                self.assertEqual((r.status, r.out, r.err),
                                 (1, "", "tolvex-storage: %s\n" % refusal[1]), r)
                self.assertEqual(members(calls), [(path, interface, member,
                                                   NO_INTERACTION_PAYLOAD)])
                runs = ENV.programs.wait_runs("notify-send")
                self.assertEqual([run["argv"] for run in runs],
                                 [["--app-name=tolvex-storage", "-u", "critical",
                                   "tolvex-storage", refusal[1]]])

    def test_mount_of_the_locked_volume_is_refused_without_a_call(self):
        with ENV.monitor.window() as calls:
            r = ENV.run("mount", self.stick.luks.node)
        message = "device is locked; unlock it first"
        self.assertEqual((r.status, r.out, r.err), (1, "", "tolvex-storage: %s\n" % message), r)
        self.assertEqual(members(calls), [])
        runs = ENV.programs.wait_runs("notify-send")
        self.assertEqual([run["argv"][-1] for run in runs], [message])

    def test_actions_that_do_not_apply_end_with_2_and_call_nothing(self):
        s = self.stick
        for words in (["eject", s.ext4.label],      # the stick is not ejectable
                      ["lock", s.luks.node],        # already locked
                      ["unmount", s.ext4.label]):   # not mounted
            with self.subTest(words=words):
                with ENV.monitor.window() as calls:
                    r = ENV.run(*words)
                self.assertEqual((r.status, r.out, r.err), (2, "", ""), r)
                self.assertEqual(members(calls), [])
        self.assertNoNotification()


if __name__ == "__main__":
    unittest.main()
