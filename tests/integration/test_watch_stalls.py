"""`watch` when its reader stops reading, a snapshot never comes, a peer floods it."""
import fcntl
import os
import signal
import subprocess
import time
import unittest

from bench import Bench, end_process, proc_status, typed, wait_until, wchan
from test_watch import names
from trees import BLOCK, doc, stick

F_SETPIPE_SZ, F_GETPIPE_SZ = 1031, 1032
# Where a line write waits for room (wchan), by O_NONBLOCK. sd-bus polls
# the same way while it connects: only after the snapshot call is it ours.
WAITS_FOR_ROOM = {False: "pipe_write", True: "poll_schedule_timeout"}
GRACE = 1.0  # what is under way when the signal comes may take this long
SLACK = 0.5  # scheduling on a loaded machine, never more
CONFIG = {"tooltip_format": "{name}", "sort": "insertion"}


# What watch unblocks: the stop signals and its deadline timer's.
HANDLED = {signal.SIGINT, signal.SIGTERM, signal.SIGALRM}


def signal_mask(pid):
    """The signals blocked in PID's (main thread's) mask."""
    with open("/proc/%d/status" % pid) as f:
        bits = int(next(l for l in f if l.startswith("SigBlk:")).split()[1], 16)
    return {signal.Signals(n) for n in range(1, 65) if bits >> (n - 1) & 1}


class WatchStalls(unittest.TestCase):
    def setUp(self):
        self.bench = Bench(self, doc=doc(stick("sdb", "ONE"), stick("sdc", "TWO")))
        self.path = "/org/freedesktop/UDisks2/block_devices/sdb"

    def start_watch(self):
        proc = self.bench.start("watch", config=CONFIG)
        self.assertIsNotNone(Bench.read_line(proc, timeout=10), "no first line")
        return proc

    def relabel(self, label):
        self.bench.udisks.set_property(self.path, BLOCK, "IdLabel", typed("s", label))

    def snapshot_calls(self):
        return len(self.bench.udisks.calls("GetManagedObjects"))

    def start_refresh(self, proc, delay_ms):
        """A change whose snapshot call the service answers DELAY_MS late;
        returns once the call has reached the service."""
        before = self.snapshot_calls()
        self.bench.udisks.delay("GetManagedObjects", delay_ms, times=1)
        self.relabel("NEW")
        wait_until(lambda: self.snapshot_calls() > before, what="the snapshot call")

    def stop(self, proc, signo):
        """Sends SIGNO; the exit status and the seconds until the process ended."""
        sent = time.monotonic()
        proc.send_signal(signo)
        try:
            status = proc.wait(timeout=GRACE + 5)
        except subprocess.TimeoutExpired:
            self.fail("still running %.0f s after the signal" % (GRACE + 5))
        return status, time.monotonic() - sent

    def test_a_reader_that_does_not_read_does_not_hold_the_end(self):
        # Full pipe and a short line (the write waits for room, writes
        # nothing), or a line longer than the pipe (written in part); the
        # pipe blocking, or non-blocking (its description shared with a
        # parent that set O_NONBLOCK: the wait is a poll).
        for signo, longer_than_pipe, nonblocking in ((signal.SIGTERM, False, False),
                                                     (signal.SIGINT, True, False),
                                                     (signal.SIGTERM, False, True),
                                                     (signal.SIGINT, True, True)):
            with self.subTest(signal=signo, longer_than_pipe=longer_than_pipe,
                              nonblocking=nonblocking):
                r, w = os.pipe()
                config = dict(CONFIG)
                try:
                    if longer_than_pipe:
                        fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
                        config["tooltip_format"] = "{name} " + "x" * 6000
                    else:
                        size = fcntl.fcntl(w, F_GETPIPE_SZ)
                        self.assertEqual(os.write(w, b"#" * size), size)
                    if nonblocking:
                        os.set_blocking(w, False)
                    proc = self.bench.start("watch", config=config, stdout=w)
                    os.close(w)
                    w = None
                    waits = WAITS_FOR_ROOM[nonblocking]
                    wait_until(lambda: self.snapshot_calls() and waits in wchan(proc.pid),
                               timeout=10, what="the first line to wait for room")
                    self.bench.udisks.clear_calls()
                    status, took = self.stop(proc, signo)
                    self.assertEqual(status, 0)
                    self.assertLess(took, GRACE)
                    self.assertEqual(Bench.stderr_of(proc), b"")
                finally:
                    os.close(r)
                    if w is not None:
                        os.close(w)

    def test_a_snapshot_under_way_gets_the_grace(self):
        # (signal, reply delay after the call, a line before the end)
        for signo, delay_ms, line in ((signal.SIGTERM, 400, True),
                                      (signal.SIGINT, 600, True),
                                      (signal.SIGTERM, 3000, False)):
            with self.subTest(signal=signo, delay_ms=delay_ms):
                proc = self.start_watch()
                self.start_refresh(proc, delay_ms)
                status, took = self.stop(proc, signo)
                self.assertEqual(status, 0)
                self.assertLess(took, GRACE + SLACK)
                rest = proc.stdout.read()
                if line:
                    self.assertEqual([names(l) for l in rest.splitlines()], [["NEW", "TWO"]])
                else:
                    self.assertEqual(rest, b"")
                self.assertEqual(Bench.stderr_of(proc), b"")

    def test_a_non_blocking_full_pipe_is_waited_on(self):
        # The reader drains after 2 s: every command's output arrives whole,
        # and watch goes on.
        expected = {cmd: self.bench.run(cmd, config=CONFIG).stdout for cmd in ("once", "list")}
        expected["watch"] = expected["once"]  # its first line
        pipes, procs = {}, {}
        try:
            for cmd in expected:
                r, w = os.pipe()
                pipes[cmd] = (r, w)
                size = fcntl.fcntl(w, F_GETPIPE_SZ)
                self.assertEqual(os.write(w, b"#" * size), size)
                os.set_blocking(w, False)  # for the description the program shares
                procs[cmd] = self.bench.start(cmd, config=CONFIG, stdout=w)
            time.sleep(2)
            for cmd, proc in procs.items():
                r, w = pipes[cmd]
                self.assertIsNone(proc.poll(), "%s ended on a full pipe" % cmd)
                self.assertIn(WAITS_FOR_ROOM[True], wchan(proc.pid), cmd)
                self.assertEqual(os.read(r, size), b"#" * size)
                got = b""
                while len(got) < len(expected[cmd]):
                    chunk = os.read(r, 65536)
                    self.assertTrue(chunk, cmd)
                    got += chunk
                self.assertEqual(got, expected[cmd], cmd)
                # The flags are the parent's too: left as they were.
                self.assertFalse(os.get_blocking(w), cmd)
            for cmd in ("once", "list"):
                self.assertEqual(procs[cmd].wait(timeout=5), 0, cmd)
            self.relabel("GOES-ON")
            os.set_blocking(pipes["watch"][0], True)
            line = os.read(pipes["watch"][0], 65536)
            self.assertEqual(names(line), ["GOES-ON", "TWO"])
            for cmd, proc in procs.items():
                self.assertEqual(Bench.stderr_of(proc), b"", cmd)
        finally:
            for proc in procs.values():
                end_process(proc)
            for r, w in pipes.values():
                os.close(r)
                os.close(w)

    def test_an_inherited_mask_does_not_hold_the_end(self):
        # (signals the parent blocked, a snapshot never answered when SIGTERM comes)
        for blocked, pending in (((signal.SIGTERM, signal.SIGUSR1), False),
                                 ((signal.SIGALRM,), True),
                                 ((signal.SIGINT, signal.SIGTERM, signal.SIGALRM), True)):
            with self.subTest(blocked=blocked, pending=pending):
                proc = self.bench.start("watch", config=CONFIG, blocked_signals=blocked)
                self.assertIsNotNone(Bench.read_line(proc, timeout=10), "no first line")
                # Only what the loop handles is unblocked.
                mask = signal_mask(proc.pid)
                self.assertEqual(mask, set(blocked) - HANDLED)
                if pending:
                    self.start_refresh(proc, 600000)
                status, took = self.stop(proc, signal.SIGTERM)
                self.assertEqual(status, 0)
                self.assertLess(took, GRACE + SLACK)
                self.assertEqual(Bench.stderr_of(proc), b"")
                self.bench.udisks.clear_replies()

    def test_a_flood_during_a_snapshot_costs_no_memory_and_changes_nothing(self):
        proc = self.start_watch()
        me = self.bench.bus.unique_name_of_pid(proc.pid)[0]
        idle = proc_status(proc.pid, "VmRSS")
        self.start_refresh(proc, 6000)
        # 20,000 signals of 2 KiB: kept, they would take some 50 MiB.
        self.bench.junk_signals(me, 10000, size=2048)
        self.relabel("AFTER")  # from the owner: another refresh must follow
        self.bench.junk_signals(me, 10000, size=2048)
        # Answered by the watch's bus library once everything before it was read.
        self.bench.bus.conn.call_blocking(me, "/", "org.freedesktop.DBus.Peer", "Ping", "", ())
        self.assertLess(proc_status(proc.pid, "VmRSS") - idle, 4096, "KiB over idle")
        self.assertEqual(self.snapshot_calls(), 2, "a refresh while one was under way")

        line = Bench.read_line(proc, timeout=10)
        self.assertIsNotNone(line, "no line once the snapshot came")
        self.assertEqual(names(line), ["AFTER", "TWO"])
        again = Bench.read_line(proc, timeout=5)
        self.assertIsNotNone(again, "the change seen during the refresh was lost")
        self.assertEqual(self.snapshot_calls(), 3)
        self.assertIsNone(Bench.read_line(proc, timeout=0.6), "unexpected line")
        self.assertLess(proc_status(proc.pid, "VmHWM") - idle, 8192, "KiB peak over idle")


if __name__ == "__main__":
    unittest.main()
