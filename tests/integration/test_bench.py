"""The test bench itself, checked with busctl and dbus-python only."""

import json
import subprocess
import time
import unittest

from bench import Bench, BenchError, fixture_path, run_peak_rss, typed, wait_until
from procs import children_of, descendants, kill_process, process_state

UD = "org.freedesktop.UDisks2"
ROOT = "/org/freedesktop/UDisks2"
BLOCK = ROOT + "/block_devices/"
FS = "org.freedesktop.UDisks2.Filesystem"
OPTS = ["a{sv}", "1", "auth.no_user_interaction", "b", "true"]


def busctl(bench, *args):
    return subprocess.run(["busctl", "--system", "--json=short", *args], env=bench.env,
                          capture_output=True, text=True, timeout=10)


def managed_objects(bench):
    r = busctl(bench, "call", UD, ROOT, "org.freedesktop.DBus.ObjectManager",
               "GetManagedObjects")
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return json.loads(r.stdout)["data"][0]


class TreeTest(unittest.TestCase):
    def test_serves_fixture_in_order_with_types(self):
        b = Bench(self, fixture="filters.json")
        objs = managed_objects(b)
        with open(fixture_path("filters.json")) as f:
            fixture = json.load(f)["data"][0]
        self.assertEqual(list(objs), list(fixture))
        blk = objs[BLOCK + "sdb1"]["org.freedesktop.UDisks2.Block"]
        self.assertEqual(blk["Size"], typed("t", 2000))
        self.assertEqual(blk["Device"], typed("ay", list(b"/dev/sdb1\0")))
        # An interface without properties is still there.
        self.assertEqual(objs[BLOCK + "sdb3"]["org.freedesktop.UDisks2.Loop"], {})

    def test_mistyped_values_keep_their_types(self):
        b = Bench(self, fixture="mistyped.json")
        blk = managed_objects(b)[BLOCK + "sdb1"]["org.freedesktop.UDisks2.Block"]
        self.assertEqual(blk["Size"], typed("u", 4096))
        self.assertEqual(blk["IdLabel"], typed("o", "/odd/label"))
        dev = managed_objects(b)[BLOCK + "sdb2"]["org.freedesktop.UDisks2.Block"]["Device"]
        self.assertEqual(dev, typed("s", "/dev/sdb2"))

    def test_load_sends_the_difference(self):
        b = Bench(self, fixture="sample.json")
        rec = b.record_signals("type='signal',sender='%s'" % UD)
        doc = b.udisks.tree()
        tree = doc["data"][0]
        del tree[BLOCK + "sdc"]                                   # object gone
        tree[BLOCK + "sdx"] = {FS: {"MountPoints": typed("aay", [])}}  # object new
        tree[BLOCK + "sdd1"].pop("org.freedesktop.UDisks2.Partition")  # interface gone
        tree[BLOCK + "sdb1"][FS]["MountPoints"] = typed("aay", [])     # property changed
        b.udisks.load(doc=doc)
        rec.wait(4)
        got = [(s["member"], s["path"], s["args"][0]["data"]) for s in rec.signals]
        self.assertEqual(got, [
            ("InterfacesRemoved", ROOT, BLOCK + "sdc"),
            ("PropertiesChanged", BLOCK + "sdb1", FS),
            ("InterfacesRemoved", ROOT, BLOCK + "sdd1"),
            ("InterfacesAdded", ROOT, BLOCK + "sdx"),
        ])
        self.assertEqual(rec.signals[2]["args"][1]["data"], ["org.freedesktop.UDisks2.Partition"])
        self.assertEqual(rec.signals[1]["args"][1]["data"], {"MountPoints": typed("aay", [])})
        owner = b.bus.name_owner(UD)
        self.assertTrue(all(s["sender"] == owner for s in rec.signals))

    def test_set_property_and_raw_signal(self):
        b = Bench(self, fixture="sample.json")
        rec = b.record_signals("type='signal',sender='%s'" % UD)
        b.udisks.set_property(BLOCK + "sdc", "org.freedesktop.UDisks2.Block", "Size",
                              typed("u", 7))
        b.udisks.emit("/x", "org.example.I", "Poke", [typed("s", "hi"), typed("t", 3)])
        rec.wait(2)
        pc, raw = rec.signals
        self.assertEqual(pc["args"][1]["data"], {"Size": typed("u", 7)})
        self.assertEqual((raw["path"], raw["member"], raw["args"]),
                         ("/x", "Poke", [typed("s", "hi"), typed("t", 3)]))
        blk = managed_objects(b)[BLOCK + "sdc"]["org.freedesktop.UDisks2.Block"]
        self.assertEqual(blk["Size"], typed("u", 7))

    def test_bad_fixture_is_reported(self):
        b = Bench(self, fixture="sample.json")
        with self.assertRaisesRegex(BenchError, "Size"):
            b.udisks.load(doc={"data": [{"/a": {"I": {"Size": typed("t", "big")}}}]})


class CallTest(unittest.TestCase):
    def setUp(self):
        self.b = Bench(self, fixture="sample.json")

    def test_mount_unmount_update_mount_points(self):
        b = self.b
        b.udisks.set_mount_point(BLOCK + "sdc", "/run/media/u/BACKUP")
        rec = b.record_signals("type='signal',sender='%s'" % UD)
        r = busctl(b, "call", UD, BLOCK + "sdc", FS, "Mount", *OPTS)
        self.assertEqual(json.loads(r.stdout)["data"], ["/run/media/u/BACKUP"])
        pc = rec.wait(1, "PropertiesChanged")[0]
        self.assertEqual(pc["args"][1]["data"]["MountPoints"],
                         typed("aay", [list(b"/run/media/u/BACKUP\0")]))
        r = busctl(b, "call", UD, BLOCK + "sdc", FS, "Mount", *OPTS)
        self.assertIn("already mounted", r.stderr)
        self.assertEqual(busctl(b, "call", UD, BLOCK + "sdc", FS, "Unmount", *OPTS).returncode, 0)
        r = busctl(b, "call", UD, BLOCK + "sdc", FS, "Unmount", *OPTS)
        self.assertIn("not mounted", r.stderr)
        calls = b.udisks.calls("Mount") + b.udisks.calls("Unmount")
        self.assertEqual(len(calls), 4)
        self.assertEqual(calls[0]["path"], BLOCK + "sdc")
        self.assertEqual(calls[0]["options"], {"auth.no_user_interaction": typed("b", True)})

    def test_wrong_interface_or_signature_fails(self):
        b = self.b
        r = busctl(b, "call", UD, BLOCK + "sdd1", FS, "Mount", *OPTS)   # locked LUKS
        self.assertIn("No such interface", r.stderr)
        r = busctl(b, "call", UD, BLOCK + "sdc", FS, "Mount", "s", "x")
        self.assertIn("does not match expected type", r.stderr)
        self.assertEqual(len(b.udisks.calls("Mount")), 2)  # failures are recorded too

    def test_chosen_error_and_delay(self):
        b = self.b
        b.udisks.fail("Eject", "org.freedesktop.UDisks2.Error.Failed", "is not hot-pluggable",
                      times=1)
        drive = ROOT + "/drives/Kingston_DataTraveler_3_0_E0D55EA5"
        r = busctl(b, "call", UD, drive, "org.freedesktop.UDisks2.Drive", "Eject", *OPTS)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("is not hot-pluggable", r.stderr)
        r = busctl(b, "call", UD, drive, "org.freedesktop.UDisks2.Drive", "Eject", *OPTS)
        self.assertEqual(r.returncode, 0, r.stderr)  # times=1 used up
        b.udisks.delay("PowerOff", 300)
        t = time.monotonic()
        r = busctl(b, "call", UD, drive, "org.freedesktop.UDisks2.Drive", "PowerOff", *OPTS)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreaterEqual(time.monotonic() - t, 0.3)

    def test_reply_with_another_body(self):
        b = self.b
        b.udisks.reply("GetManagedObjects", body=[typed("s", "odd")], times=1)
        r = busctl(b, "call", UD, ROOT, "org.freedesktop.DBus.ObjectManager",
                   "GetManagedObjects")
        self.assertEqual(json.loads(r.stdout), {"type": "s", "data": ["odd"]})
        self.assertIn(BLOCK + "sdc", managed_objects(b))

    def test_lock_removes_cleartext(self):
        b = Bench(self, fixture="mixed.json")
        rec = b.record_signals("type='signal',sender='%s'" % UD)
        r = busctl(b, "call", UD, BLOCK + "sde1", "org.freedesktop.UDisks2.Encrypted", "Lock",
                   "a{sv}", "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        rec.wait(2)
        self.assertEqual([s["member"] for s in rec.signals],
                         ["InterfacesRemoved", "PropertiesChanged"])
        self.assertNotIn(BLOCK + "dm_2d0", managed_objects(b))
        self.assertEqual(b.udisks.calls("Lock")[0]["options"], {})


class NameTest(unittest.TestCase):
    def test_release_take_reconnect_and_second_instance(self):
        b = Bench(self, fixture="sample.json")
        first = b.bus.name_owner(UD)
        b.udisks.release_name()
        self.assertIsNone(b.bus.name_owner(UD))
        self.assertNotEqual(busctl(b, "call", UD, ROOT, "org.freedesktop.DBus.ObjectManager",
                                   "GetManagedObjects").returncode, 0)
        b.udisks.take_name()
        self.assertEqual(b.bus.name_owner(UD), first)
        b.udisks.reconnect()
        second = b.bus.name_owner(UD)
        self.assertNotIn(second, (None, first))
        other = b.start_udisks(fixture="empty.json")
        third = b.bus.name_owner(UD)
        self.assertEqual(third, other.unique_name)
        self.assertNotIn(third, (first, second))
        self.assertEqual(list(managed_objects(b)), ["/org/freedesktop/UDisks2/Manager"])
        self.assertFalse(b.udisks.status()["owner"])

    def test_foreign_signal_comes_from_another_connection(self):
        b = Bench(self, fixture="sample.json")
        rec = b.record_signals()
        b.foreign_signal(BLOCK + "sdc", "org.freedesktop.DBus.Properties", "PropertiesChanged",
                         [typed("s", FS), typed("a{sv}", {}), typed("as", [])])
        sig = rec.wait(1, "PropertiesChanged")[0]
        self.assertNotEqual(sig["sender"], b.bus.name_owner(UD))
        self.assertEqual(sig["sender"], b.bus.conn.get_unique_name())

    def test_bus_can_go_away(self):
        b = Bench(self, fixture="sample.json")
        proc = subprocess.Popen(["busctl", "--system", "monitor"], env=b.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.1)
            b.bus.stop()
            self.assertIsNotNone(proc.wait(5))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        r = busctl(b, "call", UD, ROOT, "org.freedesktop.DBus.ObjectManager",
                   "GetManagedObjects")
        self.assertNotEqual(r.returncode, 0)

    def test_unique_name_of_pid(self):
        b = Bench(self, fixture="sample.json")
        names = b.bus.unique_name_of_pid(b.udisks.proc.pid)
        self.assertIn(b.bus.name_owner(UD), names)


class ProgramsTest(unittest.TestCase):
    def test_fakes_record_and_answer(self):
        b = Bench(self, bus=False)
        b.programs.configure("rofi", pick=1, status=0)
        r = subprocess.run(["rofi", "-dmenu", "-p", "Storage"], input="a\nb\nc\n",
                           capture_output=True, text=True, env=b.env)
        self.assertEqual((r.returncode, r.stdout), (0, "b\n"))
        b.programs.configure("hyprctl", stdout='{"x": 5, "y": 7}\n', status=3)
        r = subprocess.run(["hyprctl", "cursorpos", "-j"], capture_output=True, text=True,
                           env=b.env, stdin=subprocess.DEVNULL)
        self.assertEqual((r.returncode, r.stdout), (3, '{"x": 5, "y": 7}\n'))
        subprocess.run(["sh", "-c", "notify-send -a tolvex-storage 'a b' </dev/null"], env=b.env)
        self.assertEqual(b.programs.argv("notify-send"), [["-a", "tolvex-storage", "a b"]])
        self.assertEqual(b.programs.runs("rofi")[0]["stdin"], "a\nb\nc\n")
        self.assertEqual(b.programs.argv("hyprctl"), [["cursorpos", "-j"]])
        self.assertTrue(b.address.endswith("no-bus"))

    def test_fakes_do_not_hang_on_an_open_stdin(self):
        b = Bench(self, bus=False)
        for name in ("hyprctl", "rofi"):
            p = subprocess.Popen([name], stdin=subprocess.PIPE, env=b.env,
                                 stdout=subprocess.DEVNULL)
            try:
                p.stdin.write(b"one\n")
                p.stdin.flush()
                self.assertEqual(p.wait(5), 0)
            finally:
                p.stdin.close()
                if p.poll() is None:
                    p.kill()
                    p.wait()
        self.assertEqual([r["stdin"] for r in b.programs.runs("hyprctl")], [None])
        self.assertEqual([r["stdin"] for r in b.programs.runs("rofi")], ["one\n"])


class PeakTest(unittest.TestCase):
    def test_peak_rss_is_the_programs_own(self):
        b = Bench(self, bus=False)
        r, small = run_peak_rss(["/bin/sh", "-c", "echo out; echo err >&2; exit 3"], b.env, b.dir)
        self.assertEqual((r.status, r.out, r.err), (3, "out\n", "err\n"))
        # Not this Python's size, which a child started from it would begin with.
        self.assertLess(small, 4096)
        r, big = run_peak_rss(["/usr/bin/python3", "-c", "x = b'x' * (64 << 20)"], b.env, b.dir)
        self.assertEqual(r.status, 0)
        self.assertGreater(big, 64 << 10)
        r, _ = run_peak_rss(["/bin/sh", "-c", "kill -KILL $$"], b.env, b.dir)
        self.assertEqual(r.status, -9)


class ProcsTest(unittest.TestCase):
    def test_descendants_and_killing_them(self):
        proc = subprocess.Popen(["sh", "-c", 'sleep 60 & sh -c "sleep 60 & wait" & wait'],
                                stdin=subprocess.DEVNULL)
        self.addCleanup(kill_process, proc, True)
        # The shell's sleep and inner shell, and that shell's sleep.
        family = wait_until(lambda: len(descendants(proc.pid)) == 3 and descendants(proc.pid),
                            what="three descendants")
        children = children_of(proc.pid)
        grandchildren = [p for c in children for p in children_of(c)]
        self.assertEqual((len(children), sorted(family)),
                         (2, sorted(children + grandchildren)))
        kill_process(proc, with_descendants=True)
        # Killed (a zombie is what a PID 1 that reaps nothing leaves of one).
        wait_until(lambda: all(process_state(p) in (None, "Z") for p in family),
                   what="the descendants to die")


if __name__ == "__main__":
    unittest.main()
