#!/usr/bin/python3
"""`watch` across owner changes of org.freedesktop.UDisks2, and its end with a
blocked signal mask, against the fake UDisks2 (not part of the tests).

  bench/watch_owner_bench.py [--bin build/bin/tolvex-storage] [--runs 5]

1. Owner cases: the service disconnects; a new instance with another tree
   takes the name; the old owner's last change, then a takeover 300 ms
   later; watch started before the service, which appears later. For each:
   the lines watch writes after the event (device names), whether the last
   one equals `once` run afterwards, and the time from the bus's
   NameOwnerChanged to the line (as a recorder saw it, pumped every 2 ms
   but not during the event's own control calls: an underestimate).
2. Time from SIGTERM to exit (through a pidfd), --runs times each, with the
   parent's mask blocking: SIGTERM, watch idle; SIGALRM (the grace timer's
   signal), a snapshot call never answered; SIGINT+SIGTERM+SIGALRM, the
   same; nothing blocked, the first line waiting for room in a full
   non-blocking pipe. A run still going 3 s after the signal is counted
   apart (and killed).
Run as root or as any user who may start dbus-daemon.
"""
import argparse
import fcntl
import json
import os
import select
import signal
import statistics
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "lib"))
import trees  # noqa: E402
from bench import Bench, end_process, typed, wait_until, wchan  # noqa: E402
from trees import BLOCK, block_path  # noqa: E402

last_change_line = None  # the line after the old owner's change, in case 3
CONFIG = {"tooltip_format": "{name}", "sort": "name"}
OLD = trees.doc(trees.stick("sdb", "OLD-A"), trees.stick("sdc", "OLD-B"))
NEW = trees.doc(trees.stick("sdd", "NEW-C"))
OWNER_RULE = ("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
              "arg0='org.freedesktop.UDisks2'")
F_GETPIPE_SZ = 1032


def names(line):
    if line is None:
        return "(no line)"
    tooltip = json.loads(line).get("tooltip", "")
    return "[" + ", ".join(row[2:] for row in tooltip.split("\n")[1:]) + "]"


def lines_for(proc, recorder, seconds):
    """Lines of PROC within SECONDS, each with its arrival time, pumping
    RECORDER meanwhile."""
    got = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        recorder.pump()
        line = Bench.read_line(proc, timeout=0.002)
        if line is not None:
            got.append((time.monotonic(), line))
    recorder.pump()
    return got


def owner_case(name, start_tree, event):
    with Bench(doc=start_tree, udisks=start_tree is not None) as b:
        recorder = b.record_signals(OWNER_RULE)
        proc = b.start("watch", config=CONFIG)
        first = Bench.read_line(proc, timeout=10)
        time.sleep(0.3)
        recorder.pump()
        recorder.signals.clear()
        global last_change_line
        last_change_line = None
        print("%s:" % name)
        print("  first line %s" % names(first))
        event(b, proc)
        got = lines_for(proc, recorder, 1.5)
        once = b.run("once", config=CONFIG).stdout
        end_process(proc)
        owners = recorder.matching("NameOwnerChanged")
        for at, line in got:
            before = [s["time"] for s in owners if s["time"] <= at]
            delay = " %5.1f ms after NameOwnerChanged" % ((at - before[-1]) * 1000) \
                if before else ""
            print("  then       %s%s" % (names(line), delay))
        if not got:
            print("  then       (no line)")
        last = got[-1][1] if got else last_change_line or first
        print("  once       %s  -> watch's last line %s `once`"
              % (names(once), "equals" if last == once else "DIFFERS FROM"))


def disconnect(b, proc):
    b.udisks.disconnect()


def takeover(b, proc):
    b.start_udisks(doc=NEW)


def last_change_then_takeover(b, proc):
    global last_change_line
    new = b.start_udisks(doc=NEW, replace=False)  # queued: the takeover is one call
    b.udisks.set_property(block_path("sdb"), BLOCK, "IdLabel", typed("s", "LAST"))
    changed = time.monotonic()
    last_change_line = Bench.read_line(proc, timeout=5)
    print("  change     %s  (the old owner's PropertiesChanged)" % names(last_change_line))
    time.sleep(max(0.0, 0.300 - (time.monotonic() - changed)))
    new.take_name(replace=True)


def stop_time(proc):
    pidfd = os.pidfd_open(proc.pid)
    try:
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        if not select.select([pidfd], [], [], 3)[0]:
            return None, None  # still running 3 s after SIGTERM
        took = time.monotonic() - sent
    finally:
        os.close(pidfd)
    return took, proc.wait(timeout=10)


def masked_stop(bench, blocked, pending):
    proc = bench.start("watch", config=CONFIG, blocked_signals=blocked)
    try:
        if Bench.read_line(proc, timeout=10) is None:
            raise SystemExit("watch wrote no first line")
        if pending:
            before = len(bench.udisks.calls("GetManagedObjects"))
            bench.udisks.delay("GetManagedObjects", 600000, times=1)
            bench.udisks.set_property(block_path("sdb"), BLOCK, "IdLabel", typed("s", "LATE"))
            wait_until(lambda: len(bench.udisks.calls("GetManagedObjects")) > before,
                       what="the snapshot call")
        return stop_time(proc)
    finally:
        end_process(proc)
        bench.udisks.clear_replies()


def nonblocking_full_pipe(bench):
    r, w = os.pipe()
    size = fcntl.fcntl(w, F_GETPIPE_SZ)
    os.write(w, b"#" * size)
    os.set_blocking(w, False)
    bench.udisks.clear_calls()
    proc = bench.start("watch", config=CONFIG, stdout=w)
    os.close(w)
    try:
        wait_until(lambda: proc.poll() is not None or (
            bench.udisks.calls("GetManagedObjects")
            and "poll_schedule_timeout" in wchan(proc.pid)), timeout=10,
            what="the first line to wait for room")
        if proc.poll() is not None:
            return "ended", proc.returncode  # gave up on the full pipe by itself
        return stop_time(proc)
    finally:
        end_process(proc)
        os.close(r)


def summary(name, samples):
    ms = [s * 1000 for s in samples if isinstance(s, float)]
    hung = samples.count(None)
    ended = samples.count("ended")
    notes = ", %d still running 3 s after SIGTERM" % hung if hung else ""
    notes += ", %d ended before the signal, at the full pipe" % ended if ended else ""
    print("%-58s " % name + ("min %6.1f ms  median %6.1f  max %6.1f  " % (
        min(ms), statistics.median(ms), max(ms)) if ms else "") + "(%d runs%s)" % (
        len(samples), notes))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(top, "build", "bin", "tolvex-storage"))
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    os.environ["TOLVEX_BIN"] = os.path.abspath(args.bin)

    owner_case("the service disconnects (name gone)", OLD, disconnect)
    owner_case("a new instance with another tree takes the name", OLD, takeover)
    owner_case("the old owner's last change, takeover 300 ms later", OLD,
               last_change_then_takeover)
    owner_case("watch started before UDisks2, the service appears later", None, takeover)

    S = signal
    cases = {"blocked SIGTERM, idle": ((S.SIGTERM,), False),
             "blocked SIGALRM, snapshot never answered": ((S.SIGALRM,), True),
             "blocked SIGINT+SIGTERM+SIGALRM, snapshot never answered":
                 ((S.SIGINT, S.SIGTERM, S.SIGALRM), True)}
    with Bench(doc=OLD) as bench:
        results = {name: [] for name in cases}
        results["nothing blocked, line waiting on a full non-blocking pipe"] = []
        for _ in range(args.runs):
            for name, (blocked, pending) in cases.items():
                took, status = masked_stop(bench, blocked, pending)
                if status not in (0, None):
                    print("%s: status %d" % (name, status))
                results[name].append(took)
            took, status = nonblocking_full_pipe(bench)
            if status not in (0, None):
                print("non-blocking pipe: status %d" % status)
            results["nothing blocked, line waiting on a full non-blocking pipe"].append(took)
        print()
        for name, samples in results.items():
            summary("SIGTERM -> exit, " + name, samples)


if __name__ == "__main__":
    main()
