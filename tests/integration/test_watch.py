"""`watch` against the fake UDisks2: debounce, owner check, endings, bookkeeping."""
import json
import os
import signal
import time
import unittest

from bench import Bench, end_process, typed
from trees import BLOCK, block_path, doc, stick

PROPS = "org.freedesktop.DBus.Properties"
DEBOUNCE = 0.150
# Lines must come at least this long after the last message, and at most
# SLACK later than the debounce (a loaded machine is slow, never early).
EARLY = 0.130
SLACK = 1.0
QUIET = 0.6  # how long "no further line" is watched for


def context_switches(pid):
    """Voluntary and involuntary switches of every thread of PID so far."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
            total += sum(int(l.split()[1]) for l in f if "ctxt_switches" in l)
    return total


def names(line):
    """Device names of a bar line, in the order shown."""
    tooltip = json.loads(line).get("tooltip", "")
    return [row[2:] for row in tooltip.split("\n")[1:]]


class Watch(unittest.TestCase):
    def setUp(self):
        self.bench = Bench(self, doc=doc(stick("sdb", "ONE"), stick("sdc", "TWO")))
        self.path = "/org/freedesktop/UDisks2/block_devices/sdb"

    def start_watch(self, config=None):
        cfg = {"tooltip_format": "{name}", "sort": "insertion"}
        cfg.update(config or {})
        proc = self.bench.start("watch", config=cfg)
        first = Bench.read_line(proc, timeout=10)
        self.assertIsNotNone(first, "no first line")
        return proc, first

    def relabel(self, label, udisks=None):
        (udisks or self.bench.udisks).set_property(self.path, BLOCK, "IdLabel", typed("s", label))

    def assert_quiet(self, proc, seconds=QUIET):
        self.assertIsNone(Bench.read_line(proc, timeout=seconds), "unexpected line")

    def next_line_after(self, proc, last_message_at):
        line = Bench.read_line(proc, timeout=DEBOUNCE + SLACK + 2)
        arrived = time.monotonic()
        self.assertIsNotNone(line, "no line after the change")
        delay = arrived - last_message_at
        self.assertGreaterEqual(delay, EARLY, "line before the debounce ended")
        self.assertLess(delay, DEBOUNCE + SLACK, "line long after the debounce")
        return line

    def unique_name(self, proc):
        names = self.bench.bus.unique_name_of_pid(proc.pid)
        self.assertEqual(len(names), 1, "watch should hold one connection")
        return names[0]

    def test_a_burst_gives_one_line_after_the_last_change(self):
        proc, first = self.start_watch()
        self.assertEqual(names(first), ["ONE", "TWO"])
        for i in range(5):
            self.relabel("L%d" % i)
            last = time.monotonic()
            if i < 4:
                time.sleep(0.050)
        line = self.next_line_after(proc, last)
        self.assertEqual(names(line), ["L4", "TWO"])
        self.assert_quiet(proc)

    def test_idle_watch_does_not_wake_up(self):
        proc, _ = self.start_watch()
        time.sleep(0.3)
        before = context_switches(proc.pid)
        time.sleep(1.5)
        self.assertLessEqual(context_switches(proc.pid) - before, 2, "woke up while idle")
        self.assertIsNone(proc.poll())

    def test_messages_during_the_wait_delay_the_line(self):
        proc, _ = self.start_watch()
        me = self.unique_name(proc)
        self.relabel("NEW")
        # Unrelated unicast messages, 100 ms apart: each restarts the wait.
        for _ in range(6):
            time.sleep(0.100)
            self.assertIsNone(Bench.read_line(proc, timeout=0), "line while messages arrive")
            self.bench.foreign_signal("/x", "org.example.Noise", "Ping", destination=me)
            last = time.monotonic()
        line = self.next_line_after(proc, last)
        self.assertEqual(names(line), ["NEW", "TWO"])
        self.assert_quiet(proc)

    def test_only_the_current_owner_counts(self):
        proc, _ = self.start_watch()
        me = self.unique_name(proc)
        # Same signal from a connection that owns nothing, sent to us directly.
        self.bench.foreign_signal(self.path, PROPS, "PropertiesChanged",
                                  [typed("s", BLOCK), typed("a{sv}", {}), typed("as", [])],
                                  destination=me)
        self.assert_quiet(proc)

        # Only the bus may announce a new owner: a forged announcement that
        # names the forger changes nothing.
        forger = self.bench.bus.conn.get_unique_name()
        self.bench.foreign_signal("/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameOwnerChanged",
                                  [typed("s", "org.freedesktop.UDisks2"),
                                   typed("s", self.bench.udisks.unique_name),
                                   typed("s", forger)], destination=me)
        self.bench.foreign_signal(self.path, PROPS, "PropertiesChanged",
                                  [typed("s", BLOCK), typed("a{sv}", {}), typed("as", [])],
                                  destination=me)
        self.assert_quiet(proc)

        # A new instance takes the name (its tree comes with it): the old one
        # is no owner any more.
        old = self.bench.udisks
        new = self.bench.start_udisks(doc=doc(stick("sdb", "NEWOWNER"), stick("sdc", "TWO")))
        self.assertNotEqual(old.unique_name, new.unique_name)
        self.assertEqual(self.bench.bus.name_owner("org.freedesktop.UDisks2"), new.unique_name)
        self.assertEqual(names(Bench.read_line(proc)), ["NEWOWNER", "TWO"])
        self.assert_quiet(proc)
        old.emit(self.path, PROPS, "PropertiesChanged",
                 [typed("s", BLOCK), typed("a{sv}", {}), typed("as", [])], destination=me)
        self.assert_quiet(proc)
        self.relabel("ACCEPTED", udisks=new)
        last = time.monotonic()
        line = self.next_line_after(proc, last)
        self.assertEqual(names(line), ["ACCEPTED", "TWO"])

    def test_restart_under_a_new_unique_name(self):
        proc, _ = self.start_watch()
        before = self.bench.udisks.unique_name
        self.bench.udisks.reconnect()
        self.assertNotEqual(self.bench.udisks.unique_name, before)
        self.assertEqual(names(Bench.read_line(proc)), ["ONE", "TWO"])
        self.relabel("AGAIN")
        line = self.next_line_after(proc, time.monotonic())
        self.assertEqual(names(line), ["AGAIN", "TWO"])

    def test_sigterm_during_the_wait_ends_without_a_line(self):
        for signo in (signal.SIGTERM, signal.SIGINT):
            proc, _ = self.start_watch()
            self.relabel("PENDING-%d" % signo)
            time.sleep(0.050)
            proc.send_signal(signo)
            self.assertEqual(proc.wait(timeout=5), 0)
            self.assertEqual(proc.stdout.read(), b"")
            self.assertEqual(Bench.stderr_of(proc), b"")

    def test_bus_going_away_ends_quietly(self):
        proc, _ = self.start_watch()
        self.bench.bus.stop()
        self.assertEqual(proc.wait(timeout=5), 0)
        self.assertEqual(Bench.stderr_of(proc), b"")

    def test_closed_stdout_ends_at_the_next_line(self):
        proc, _ = self.start_watch()
        proc.stdout.close()
        time.sleep(0.2)
        self.assertIsNone(proc.poll(), "ended before anything was written")
        self.relabel("NOBODY-READS")
        self.assertEqual(proc.wait(timeout=5), 0)

    def test_first_seen_order_survives_unplug_and_replug(self):
        self.bench.udisks.load(doc=doc(stick("sdc", "TWO")))
        proc, first = self.start_watch()
        self.assertEqual(names(first), ["TWO"])

        def change(doc, want):
            self.bench.udisks.load(doc=doc)
            line = self.next_line_after(proc, time.monotonic())
            self.assertEqual(names(line), want)

        # The snapshot lists sdb first each time; the run remembers sdc came first.
        change(doc(stick("sdb", "ONE"), stick("sdc", "TWO")), ["TWO", "ONE"])
        change(doc(stick("sdb", "ONE")), ["ONE"])
        change(doc(stick("sdb", "ONE"), stick("sdc", "TWO")), ["TWO", "ONE"])
        # A one-shot listing numbers afresh, in snapshot order.
        once = self.bench.run("once", config={"tooltip_format": "{name}", "sort": "insertion"})
        self.assertEqual(names(once.stdout), ["ONE", "TWO"])

    def test_failed_snapshot_gives_the_empty_line_then_recovers(self):
        proc, _ = self.start_watch()
        self.bench.udisks.fail("GetManagedObjects", "org.freedesktop.DBus.Error.Failed", "down",
                               times=1)
        self.relabel("BACK")
        empty = self.next_line_after(proc, time.monotonic())
        self.assertEqual(names(empty), [])
        self.relabel("BACK2")
        line = self.next_line_after(proc, time.monotonic())
        self.assertEqual(names(line), ["BACK2", "TWO"])
        calls = self.bench.udisks.calls("GetManagedObjects")
        self.assertEqual(len({c["sender"] for c in calls}), 1, "a second connection was opened")


class WatchOwner(unittest.TestCase):
    """An owner change alone refreshes: the next line is what `once` says."""

    CONFIG = {"tooltip_format": "{name}", "sort": "name"}
    OLD = doc(stick("sdb", "OLD-A"), stick("sdc", "OLD-B"))
    NEW = doc(stick("sdd", "NEW-C"))

    def disconnect(self, b):
        b.udisks.disconnect()
        return []

    def takeover(self, b):
        b.start_udisks(doc=self.NEW)
        return ["NEW-C"]

    def last_change_then_takeover(self, b):
        # The new instance waits in the queue, so the takeover is one call.
        new = b.start_udisks(doc=self.NEW, replace=False)
        b.udisks.set_property(block_path("sdb"), BLOCK, "IdLabel", typed("s", "LAST"))
        self.assertEqual(names(Bench.read_line(self.proc)), ["LAST", "OLD-B"])
        time.sleep(0.300 - DEBOUNCE)
        new.take_name(replace=True)
        return ["NEW-C"]

    def test_an_owner_change_gives_the_new_owners_tree(self):
        # (case, tree at the start, what happens, the names that follow)
        cases = (("the service disconnects", self.OLD, self.disconnect),
                 ("a new owner with another tree", self.OLD, self.takeover),
                 ("its last change, a takeover 300 ms later", self.OLD,
                  self.last_change_then_takeover),
                 ("watch started before the service", None, self.takeover))
        for case, tree, event in cases:
            with self.subTest(case=case):
                b = Bench(self, doc=tree, udisks=tree is not None)
                self.proc = b.start("watch", config=self.CONFIG)
                first = Bench.read_line(self.proc, timeout=10)
                self.assertEqual(names(first), ["OLD-A", "OLD-B"] if tree else [])
                want = event(b)
                line = Bench.read_line(self.proc, timeout=DEBOUNCE + SLACK + 2)
                self.assertIsNotNone(line, "no line after the owner change")
                self.assertEqual(names(line), want)
                self.assertEqual(line, b.run("once", config=self.CONFIG).stdout)
                b.stop()


class WatchWithoutBus(unittest.TestCase):
    def test_connect_failure(self):
        bench = Bench(self, bus=False)
        r = bench.run("watch")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.err, "tolvex-storage: cannot connect to system bus: "
                                "No such file or directory\n")


if __name__ == "__main__":
    unittest.main()
